// The list area of a repository list (the Mods tab's Browse and the Mods
// page): the loading text, the unreachable repository, the empty text with
// the community link, or the list itself.
import { Match, Switch, type JSX } from "solid-js";
import { CommunityLink } from "./CommunityLink";
import { LOADING_TEXT, UNREACHABLE_TEXT, type ListState } from "./modRules";

export interface RepositoryListProps {
  state: ListState;
  registryError: string | null | undefined;
  emptyText: string;
  children: JSX.Element;
}

export function RepositoryList(props: RepositoryListProps) {
  return (
    <Switch>
      <Match when={props.state.kind === "loading"}>
        <p class="empty-note">{LOADING_TEXT}</p>
      </Match>
      <Match when={props.state.kind === "failed"}>
        <p class="empty-note" title={props.registryError ?? ""}>
          {UNREACHABLE_TEXT}
        </p>
      </Match>
      <Match when={props.state.kind === "empty"}>
        <p class="empty-note">
          {props.emptyText} <CommunityLink />
        </p>
      </Match>
      <Match when={props.state.kind === "list"}>{props.children}</Match>
    </Switch>
  );
}
