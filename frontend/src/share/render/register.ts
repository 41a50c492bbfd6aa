// Imported for its effect: the studio draws its cards with this renderer.
import { registerCardRenderer } from './shotPainter';

registerCardRenderer();
