// Any screen opens the collection browser on a set of photos; the page draws one at a time, on
// top of the screen, with drilled sets stacked over the set they came from.
import { create } from 'zustand';
import { CollectionBrowser, type BrowserProps } from './CollectionBrowser';

export type OpenBrowser = Omit<BrowserProps, 'onClose'> & { onClose?: () => void };

const useBrowsers = create<{ stack: OpenBrowser[] }>(() => ({ stack: [] }));

/** Opens the browser; with `drill` the set is pushed over the open one, else it replaces them. */
export function openCollectionBrowser(props: OpenBrowser): void {
  useBrowsers.setState((s) => ({ stack: props.drill ? [...s.stack, props] : [props] }));
}

export function closeCollectionBrowser(): void {
  useBrowsers.setState((s) => ({ stack: s.stack.slice(0, -1) }));
}

export function CollectionBrowserHost() {
  const stack = useBrowsers((s) => s.stack);
  const top = stack[stack.length - 1];
  if (!top) return null;
  return (
    <CollectionBrowser
      key={stack.length + ':' + top.collection.id}
      {...top}
      onClose={() => {
        closeCollectionBrowser();
        top.onClose?.();
      }}
    />
  );
}
