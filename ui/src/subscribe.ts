// Ties an event subscription to the component that makes it: the listener ends
// with the owner, also when the owner goes before the subscription is in place.
import { onCleanup } from "solid-js";
import type { Unlisten } from "./bridge";

export function ownSubscription(subscribe: () => Promise<Unlisten>): void {
  let off: Unlisten | undefined;
  let gone = false;
  onCleanup(() => {
    gone = true;
    off?.();
  });
  subscribe().then(
    (unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
    },
    () => {},
  );
}
