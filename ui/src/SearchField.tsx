// The search field of the mods lists.
export function SearchField(props: { value: string; onInput: (text: string) => void }) {
  return (
    <input
      class="search"
      type="search"
      placeholder="Search mods"
      value={props.value}
      onInput={(e) => props.onInput(e.currentTarget.value)}
    />
  );
}
