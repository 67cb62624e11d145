// The page's one way to the native side: commands over HTTP, events over a WebSocket.
// Every component goes through invoke() and listen(); none knows the transport.

export interface IpcEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: IpcEvent<T>) => void;
export type UnlistenFn = () => void;

type WebSocketLike = {
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
  close(): void;
};

export interface IpcOptions {
  origin: string; // http://127.0.0.1:PORT
  token: string;
  fetch?: typeof fetch;
  WebSocket?: new (url: string) => WebSocketLike;
  reconnectMs?: number; // first retry delay; doubles up to maxReconnectMs
  maxReconnectMs?: number;
}

const TOKEN_KEY = 'vemra.ipc.token';

// Takes the token out of the address (#token=… or …&token=…), so hash routes such as
// "#/visualizer" still work, and keeps it for reloads of this tab.
export function takeToken(loc: Location = window.location, storage: Storage = window.sessionStorage): string {
  const hash = loc.hash;
  const match = /(^#|[&?])token=([0-9a-fA-F]+)/.exec(hash);
  if (match) {
    const token = match[2];
    try {
      storage.setItem(TOKEN_KEY, token);
    } catch {
      // storage may be unavailable; the token still works for this page
    }
    let rest = hash.replace(match[0], match[1] === '#' ? '#' : '').replace(/^#&/, '#');
    if (rest === '#') rest = '';
    history.replaceState(history.state, '', loc.pathname + loc.search + rest);
    return token;
  }
  try {
    return storage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

export class IpcClient {
  private readonly opts: Required<IpcOptions>;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private socket: WebSocketLike | null = null;
  private retryMs: number;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(options: IpcOptions) {
    this.opts = {
      fetch: (...a) => fetch(...a),
      WebSocket: WebSocket as unknown as new (url: string) => WebSocketLike,
      reconnectMs: 250,
      maxReconnectMs: 5000,
      ...options,
    };
    this.retryMs = this.opts.reconnectMs;
  }

  // Resolves with the command's JSON result; rejects with its error (a text, or a record).
  // `keepalive` lets a small request outlive the page that sends it (leaving the page).
  async invoke<T = unknown>(command: string, args: Record<string, unknown> = {}, keepalive = false): Promise<T> {
    let response: Response;
    try {
      response = await this.opts.fetch(`${this.opts.origin}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        keepalive,
        headers: { 'Content-Type': 'application/json', 'X-Vemra-Token': this.opts.token },
        body: JSON.stringify(args),
      });
    } catch (e) {
      throw `connection to the player failed: ${e instanceof Error ? e.message : String(e)}`;
    }
    const text = await response.text();
    let body: unknown = null;
    if (text.length > 0) {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    if (!response.ok) throw body ?? `${command} failed (${response.status})`;
    return body as T;
  }

  // `event` "*" receives every event.
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const h = handler as EventHandler;
    set.add(h);
    this.connect();
    return Promise.resolve(() => {
      this.handlers.get(event)?.delete(h);
    });
  }

  close(): void {
    this.closed = true;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.socket?.close();
    this.socket = null;
  }

  private connect(): void {
    if (this.socket || this.closed || this.retryTimer) return;
    const url = `${this.opts.origin.replace(/^http/, 'ws')}/events?token=${encodeURIComponent(this.opts.token)}`;
    const ws = new this.opts.WebSocket(url);
    this.socket = ws;
    ws.onopen = () => {
      this.retryMs = this.opts.reconnectMs;
    };
    ws.onmessage = (m: MessageEvent) => this.dispatch(m.data);
    ws.onerror = () => {};
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.socket = null;
      if (this.closed) return;
      const delay = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, this.opts.maxReconnectMs);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.connect();
      }, delay);
    };
  }

  private dispatch(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: IpcEvent;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message.event !== 'string') return;
    const e: IpcEvent = { event: message.event, payload: message.payload ?? null };
    for (const key of [message.event, '*']) {
      for (const h of [...(this.handlers.get(key) ?? [])]) {
        try {
          h(e);
        } catch (err) {
          console.error(`[ipc] handler for ${key} failed`, err);
        }
      }
    }
  }
}

let shared: IpcClient | null = null;

// The desktop window serves the page from its own scheme and names the IPC host's loopback origin
// before the page's scripts run; in a browser the page and the host share one origin.
export function ipcOrigin(win: unknown): string {
  const given = (win as { __VEMRA_IPC_ORIGIN__?: unknown }).__VEMRA_IPC_ORIGIN__;
  if (typeof given === 'string' && /^http:\/\/127\.0\.0\.1:\d+$/.test(given)) return given;
  return (win as Window).location.origin;
}

function client(): IpcClient {
  if (!shared) shared = new IpcClient({ origin: ipcOrigin(window), token: takeToken() });
  return shared;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return client().invoke<T>(command, args);
}

// For the last word of a page that is going away: the request is sent even as the page unloads.
export function invokeOnLeave(command: string, args: Record<string, unknown> = {}): void {
  client().invoke(command, args, true).catch(() => undefined);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return client().listen<T>(event, handler);
}
