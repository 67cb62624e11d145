#!/usr/bin/env python3
"""Writes the listener head of the object visualizer as a glTF binary (.glb).

Our own low-poly bust built from a few deformed primitives: skull and face, ears, neck and
shoulders, flat-shaded. Standard library only; the output is deterministic, so the committed
ui/public/models/head.glb is simply this script's output:

    python3 tools/make-head-model.py ui/public/models/head.glb

To check the committed file: write it elsewhere and compare the bytes (identical with Debian 12's
Python 3.11; another C library may round a last digit of sin/cos differently):

    python3 tools/make-head-model.py /tmp/head.glb && cmp /tmp/head.glb ui/public/models/head.glb

glTF axes: +Y up, the face looks along +Z, metres-like units (the page rescales it).
"""
import json
import math
import struct
import sys

Vec = tuple


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalize(v):
    n = math.sqrt(v[0] ** 2 + v[1] ** 2 + v[2] ** 2)
    return (0.0, 1.0, 0.0) if n < 1e-12 else (v[0] / n, v[1] / n, v[2] / n)


def lat_long(rings, segments, surface):
    """Triangles of a closed lat-long surface; surface(u, v) maps unit-sphere angles to a point."""
    grid = [[surface(r / rings, s / segments) for s in range(segments)] for r in range(rings + 1)]
    tris = []
    for r in range(rings):
        for s in range(segments):
            a, b = grid[r][s], grid[r][(s + 1) % segments]
            c, d = grid[r + 1][s], grid[r + 1][(s + 1) % segments]
            if r > 0:
                tris.append((a, c, b))
            if r < rings - 1:
                tris.append((b, c, d))
    return tris


def sphere_dir(u, v):
    """u: 0 at the top pole … 1 at the bottom; v: once around, starting at the face (+Z)."""
    theta, phi = u * math.pi, v * 2 * math.pi
    return (math.sin(theta) * math.sin(phi), math.cos(theta), math.sin(theta) * math.cos(phi))


def bump(d, centre, width):
    c = normalize(centre)
    dot = max(-1.0, min(1.0, d[0] * c[0] + d[1] * c[1] + d[2] * c[2]))
    angle = math.acos(dot)
    return math.exp(-((angle / width) ** 2))


def skull(u, v):
    d = sphere_dir(u, v)
    rx, ry, rz = 0.074, 0.102, 0.088
    x, y, z = d[0] * rx, d[1] * ry, d[2] * rz
    if d[1] < 0:  # jaw narrows towards the chin
        x *= 1.0 - 0.32 * (-d[1]) ** 1.5
    if d[2] < 0:  # fuller back of the head
        z *= 1.0 + 0.12 * (-d[2])
    if d[1] > 0.55:  # flatter crown
        y *= 0.97
    out = normalize((d[0], d[1], d[2]))
    nose = 0.024 * bump(d, (0.0, -0.08, 1.0), 0.2)
    brow = 0.008 * bump(d, (0.0, 0.3, 1.0), 0.35)
    chin = 0.01 * bump(d, (0.0, -0.75, 0.65), 0.3)
    cheeks = 0.005 * (bump(d, (0.55, -0.15, 0.8), 0.3) + bump(d, (-0.55, -0.15, 0.8), 0.3))
    eyes = -0.008 * (bump(d, (0.32, 0.12, 0.95), 0.14) + bump(d, (-0.32, 0.12, 0.95), 0.14))
    push = nose + brow + chin + cheeks + eyes
    return (x + out[0] * push, 0.275 + y + out[1] * push, 0.004 + z + out[2] * push)


def ear(side):
    def surface(u, v):
        d = sphere_dir(u, v)
        # flattened against the head, tilted a little backwards
        x, y, z = d[0] * 0.011, d[1] * 0.027, d[2] * 0.017
        return (side * (0.073 + x + 0.004), 0.265 + y, -0.008 + z - 0.15 * y)

    return lat_long(4, 6, surface)


def neck():
    segments, tris = 9, []
    bottom, top = 0.13, 0.215
    ring = lambda y, r: [(r * math.sin(2 * math.pi * s / segments), y, r * math.cos(2 * math.pi * s / segments) - 0.008) for s in range(segments)]
    lower, upper = ring(bottom, 0.05), ring(top, 0.04)
    for s in range(segments):
        a, b, c, d = lower[s], lower[(s + 1) % segments], upper[s], upper[(s + 1) % segments]
        tris += [(a, b, c), (b, d, c)]
    return tris


def shoulders(u, v):
    d = sphere_dir(u, v)
    x, y, z = d[0] * 0.165, d[1] * 0.085, d[2] * 0.08
    if d[1] > 0:  # sloping trapezius up to the neck
        y *= 0.55 + 0.45 * (1 - abs(d[0]))
    y = max(y, -0.03)  # cut flat where the bust stands
    return (x, 0.1 + y, z - 0.01)


def triangles():
    tris = lat_long(11, 16, skull)
    tris += ear(1) + ear(-1)
    tris += neck()
    tris += lat_long(7, 14, shoulders)
    return tris


def glb(tris):
    positions, normals = bytearray(), bytearray()
    lo, hi = [math.inf] * 3, [-math.inf] * 3
    count = 0
    for a, b, c in tris:
        n = normalize(cross(sub(b, a), sub(c, a)))
        for p in (a, b, c):
            positions += struct.pack('<3f', *p)
            normals += struct.pack('<3f', *n)
            packed = struct.unpack('<3f', struct.pack('<3f', *p))
            lo = [min(lo[i], packed[i]) for i in range(3)]
            hi = [max(hi[i], packed[i]) for i in range(3)]
            count += 1
    binary = bytes(positions + normals)
    doc = {
        'asset': {
            'version': '2.0',
            'generator': 'tools/make-head-model.py',
            'copyright': 'VEMRA low-poly listener head, made for this program; free to use with it',
        },
        'scene': 0,
        'scenes': [{'nodes': [0]}],
        'nodes': [{'mesh': 0, 'name': 'listener-head'}],
        'meshes': [{'name': 'head', 'primitives': [{'attributes': {'POSITION': 0, 'NORMAL': 1}, 'material': 0, 'mode': 4}]}],
        'materials': [
            {
                'name': 'matte',
                'pbrMetallicRoughness': {'baseColorFactor': [0.8, 0.83, 0.86, 1.0], 'metallicFactor': 0.0, 'roughnessFactor': 0.85},
            }
        ],
        'buffers': [{'byteLength': len(binary)}],
        'bufferViews': [
            {'buffer': 0, 'byteOffset': 0, 'byteLength': len(positions), 'target': 34962},
            {'buffer': 0, 'byteOffset': len(positions), 'byteLength': len(normals), 'target': 34962},
        ],
        'accessors': [
            {'bufferView': 0, 'componentType': 5126, 'count': count, 'type': 'VEC3', 'min': lo, 'max': hi},
            {'bufferView': 1, 'componentType': 5126, 'count': count, 'type': 'VEC3'},
        ],
    }
    text = json.dumps(doc, separators=(',', ':')).encode('utf-8')
    text += b' ' * (-len(text) % 4)
    binary += b'\0' * (-len(binary) % 4)
    total = 12 + 8 + len(text) + 8 + len(binary)
    return (
        struct.pack('<4sII', b'glTF', 2, total)
        + struct.pack('<I4s', len(text), b'JSON')
        + text
        + struct.pack('<I4s', len(binary), b'BIN\0')
        + binary
    )


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make-head-model.py OUT.glb\n')
        return 2
    data = glb(triangles())
    with open(argv[1], 'wb') as out:
        out.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
