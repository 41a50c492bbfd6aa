// A small Lightroom scope tree for screen tests: one folder of three photos, nothing analysed.
import { useScope } from '../../src/scope/store';

/** Opens the chooser on that tree. */
export function openOneFolderTree(): void {
  const folders = [{ id: 'a', title: 'Autumn', count: 3, done: 0, children: [] }];
  useScope.setState({
    tree: { kind: 'lightroom', catalog: 'Main', total: 3, done: 0, folders, collections: [], imports: [], dynamicResolvable: true, toDownload: null, loading: false },
    request: 1,
  } as never);
}
