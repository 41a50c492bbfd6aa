// Any screen opens the collection browser on a set of photos; the page draws one at a time, on
// top of the screen, with drilled sets stacked over the set they came from.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { registerPhotoSetOpener, type PhotoSetRequest } from '../app/photoSets';
import { CompareDialog } from '../lrcompare/CompareDialog';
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

/** A photo set of any screen as the browser opens it: its own address, or its ids by POST. */
export function browserOfSet(r: PhotoSetRequest): OpenBrowser {
  const collection = { id: r.id, name: r.title, photos: r.counts?.photos, species: r.counts?.species };
  const speciesScope = r.species ? { sci: r.species, breed: r.breed ?? null } : undefined;
  if (!r.ids) return { collection, address: r.shotsPath, speciesScope };
  const body: Record<string, string> = { ids: r.ids.join(','), animals: 'all', limit: String(r.ids.length) };
  if (r.species) body.species = r.species;
  if (r.breed) body.breed = r.breed;
  return { collection, address: '/browse-shots', body, speciesScope };
}

export function CollectionBrowserHost() {
  const stack = useBrowsers((s) => s.stack);
  // While the host is mounted, every screen's photo sets open here.
  useEffect(() => registerPhotoSetOpener((r) => openCollectionBrowser(browserOfSet(r))), []);
  const top = stack[stack.length - 1];
  if (!top) return null;
  return (
    <CollectionBrowser
      key={stack.length + ':' + top.collection.id}
      compareSlot={(set) => <CompareSlot species={set.sci} name={set.name} />}
      {...top}
      onClose={() => {
        closeCollectionBrowser();
        top.onClose?.();
      }}
    />
  );
}

/** The browser's comparison with Lightroom: a button that opens the dialog. */
function CompareSlot({ species, name }: { species: string; name: string }) {
  const [open, setOpen] = useState(false);
  const { t } = useTranslation();
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        {t('lrCompare.button')}
      </button>
      {open && <CompareDialog species={species} name={name} onClose={() => setOpen(false)} />}
    </>
  );
}
