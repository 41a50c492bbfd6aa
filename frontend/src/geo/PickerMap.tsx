// The picker's map: the vector map when a style address is set and it loads within 8 s, else the
// simple map. Either way a click (or a dragged pin) gives a point.
import { useEffect, useRef, useState } from 'react';
import { clientTrace } from '../api/clientErrors';
import { mapStyleUrl } from './mapSettings';
import { errorLine, watchMapLoad, webglState } from './mapWatch';
import { SimpleMap } from './SimpleMap';
import type { VectorMap, View } from './vectorMap';

export interface MapFocus {
  lat: number;
  lon: number;
  zoom: number;
}

const WORLD: View = { lat: 20, lon: 0, zoom: 1, pin: false };

export function PickerMap({ focus, onPick }: { focus: MapFocus | null; onPick: (p: { lat: number; lon: number }) => void }) {
  const [simple, setSimple] = useState(() => mapStyleUrl() === null);
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<VectorMap | null>(null);
  const pick = useRef(onPick);
  pick.current = onPick;
  const view: View = focus ? { ...focus, pin: true } : WORLD;
  const viewRef = useRef(view);
  viewRef.current = view;

  useEffect(() => {
    clientTrace('map: début — ' + webglState());
    const style = mapStyleUrl();
    if (!style) return;
    let gone = false;
    let stop = () => undefined as void;
    import('./vectorMap').then(
      ({ createVectorMap }) => {
        if (gone || !box.current) return;
        clientTrace('map: moteur de carte chargé');
        try {
          map.current = createVectorMap(box.current, style, viewRef.current, true, (p) => pick.current(p));
        } catch (err) {
          clientTrace('map: ' + errorLine(1, { error: { message: String(err) } }));
          setSimple(true);
          return;
        }
        stop = watchMapLoad(map.current.events, clientTrace, () => !gone && setSimple(true));
      },
      (err) => {
        clientTrace('map: ' + errorLine(1, { error: { message: 'moteur de carte introuvable: ' + String(err) } }));
        if (!gone) setSimple(true);
      },
    );
    return () => {
      gone = true;
      stop();
      map.current?.remove();
      map.current = null;
    };
  }, []);

  useEffect(() => {
    if (simple && map.current) {
      map.current.remove();
      map.current = null;
    }
  }, [simple]);

  useEffect(() => {
    map.current?.show(view);
  }, [view.lat, view.lon, view.zoom, view.pin]);

  if (simple) return <SimpleMap pin={focus ? { lat: focus.lat, lon: focus.lon } : null} onPick={onPick} />;
  return <div className="vector-map" ref={box} />;
}
