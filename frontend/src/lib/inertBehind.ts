// A modal drawn inside the window: while it shows, the rest of the window is out of reach (no Tab
// stop, no landmark read aloud beside the modal's own). Let go in the layout phase, so that the
// opener can take the focus back as the modal closes.
import { useLayoutEffect, type RefObject } from 'react';

export function useInertBehind(box: RefObject<HTMLElement | null>, shown: boolean): void {
  useLayoutEffect(() => {
    const own = box.current;
    const page = own?.closest('.app-window');
    if (!shown || !own || !page) return;
    // What another modal already holds inert is that modal's to let go.
    const held = [...page.children].filter((el): el is HTMLElement => el instanceof HTMLElement && !el.contains(own) && !el.inert);
    for (const el of held) el.inert = true;
    return () => held.forEach((el) => (el.inert = false));
  }, [box, shown]);
}
