// A bridge the tests control: every call waits until the test answers it.
export interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function installFakeBridge() {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  window.__launcher = {
    invoke(name, args = {}) {
      return new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
    },
    listen(event, callback) {
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(callback));
    },
  };
  return {
    calls,
    named: (name: string) => calls.filter((c) => c.name === name),
    emit(event: string, payload: unknown) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
