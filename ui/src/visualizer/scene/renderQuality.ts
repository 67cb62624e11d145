// Software WebGL (SwiftShader, llvmpipe) draws every pixel on the CPU: multisampling there costs
// more than the whole scene, so it is used only on a real graphics processor.
const SOFTWARE = /swiftshader|llvmpipe|softpipe|software/i;

export function isSoftwareRenderer(): boolean {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
  if (!gl) return false;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return SOFTWARE.test(renderer);
}
