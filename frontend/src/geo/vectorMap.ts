// The vector map of the location picker. This module is loaded on demand (its own chunk with the
// map renderer and its style sheet), so the page does not carry the renderer until a map is shown.
import { AttributionControl, Map as GlMap, Marker, NavigationControl, setWorkerUrl } from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
// The renderer's worker is a file of its own beside the page's scripts.
import workerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?url';
import type { MapEvents } from './mapWatch';

export interface View {
  lat: number;
  lon: number;
  zoom: number;
  pin: boolean;
}

export interface VectorMap {
  events: MapEvents;
  show(view: View): void;
  remove(): void;
}

export const PIN_COLOUR = '#e24a3c';

setWorkerUrl(workerUrl);

export function createVectorMap(container: HTMLElement, style: string, view: View, draggable: boolean, onPick: (p: { lat: number; lon: number }) => void): VectorMap {
  const map = new GlMap({
    container,
    style,
    center: [view.lon, view.lat],
    zoom: view.zoom,
    dragRotate: false,
    pitchWithRotate: false,
    touchPitch: false,
    maxPitch: 0,
    attributionControl: false,
  });
  map.touchZoomRotate.disableRotation();
  map.keyboard.disableRotation();
  map.addControl(new NavigationControl({ showCompass: false }), 'top-right');
  map.addControl(new AttributionControl({ compact: true, customAttribution: 'OpenFreeMap' }));
  const marker = new Marker({ color: PIN_COLOUR, draggable });
  marker.on('dragend', () => {
    const at = marker.getLngLat();
    onPick({ lat: at.lat, lon: at.lng });
  });
  if (draggable) map.on('click', (e) => onPick({ lat: e.lngLat.lat, lon: e.lngLat.lng }));
  const show = (v: View) => {
    map.jumpTo({ center: [v.lon, v.lat], zoom: v.zoom });
    if (v.pin) marker.setLngLat([v.lon, v.lat]).addTo(map);
    else marker.remove();
  };
  show(view);
  return { events: map as unknown as MapEvents, show, remove: () => map.remove() };
}
