import { toast } from "./toast";

export function Toast() {
  return (
    <div class="toast" role="status" aria-live="polite" classList={{ shown: toast.shown(), error: toast.error() }}>
      {toast.message()}
    </div>
  );
}
