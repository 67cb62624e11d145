// OWNER: shell helper. In-page dialogs that stand in for the native ones in browser mode: a request
// waits here until its dialog component answers it.
import type { FileFilter } from '../native';

export interface FileBrowserRequest {
  mode: 'open' | 'save';
  multiple: boolean;
  filters: FileFilter[];
  suggestedName: string;
  title: string;
  resolve: (paths: string[] | null) => void;
}

export interface MessageRequest {
  id: number;
  kind: 'message' | 'confirm';
  text: string;
  title: string;
  resolve: (ok: boolean) => void;
}

export const dialogs = $state({
  fileBrowser: null as FileBrowserRequest | null,
  messages: [] as MessageRequest[],
});

export function requestFileBrowser(request: Omit<FileBrowserRequest, 'resolve'>): Promise<string[] | null> {
  // One file browser at a time: a newer request cancels the older one.
  dialogs.fileBrowser?.resolve(null);
  return new Promise((resolve) => {
    dialogs.fileBrowser = {
      ...request,
      resolve: (paths) => {
        dialogs.fileBrowser = null;
        resolve(paths);
      },
    };
  });
}

let messageSerial = 0;

export function requestMessage(kind: 'message' | 'confirm', text: string, title: string): Promise<boolean> {
  return new Promise((resolve) => {
    // The list holds reactive proxies of the requests: find this one by its number, not by identity.
    const id = ++messageSerial;
    const request: MessageRequest = {
      id,
      kind,
      text,
      title,
      resolve: (ok) => {
        dialogs.messages = dialogs.messages.filter((m) => m.id !== id);
        resolve(ok);
      },
    };
    dialogs.messages = [...dialogs.messages, request];
  });
}
