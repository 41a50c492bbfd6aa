// The stops on a route map: a numbered disc per stage, the current one lit and larger.
import { STACKS } from './fonts';
import type { RouteOp } from './ops';

export function paintRouteStops(ctx: CanvasRenderingContext2D, op: RouteOp, X: (lon: number) => number, Y: (lat: number) => number): void {
  const r = Math.max(6, 0.035 * Math.min(op.w, op.h));
  op.points.forEach((p, i) => {
    const lit = op.lit === i;
    const x = X(p.lon);
    const y = Y(p.lat);
    const rr = lit ? 1.45 * r : r;
    ctx.beginPath();
    ctx.arc(x, y, rr, 0, Math.PI * 2);
    ctx.fillStyle = lit ? op.color : '#101418';
    ctx.fill();
    ctx.lineWidth = Math.max(1.5, 0.22 * r);
    ctx.strokeStyle = lit ? '#FFFFFF' : op.color;
    ctx.stroke();
    const n = op.numbers?.[i];
    if (n === undefined) return;
    ctx.fillStyle = lit ? '#101418' : '#FFFFFF';
    ctx.font = `800 ${Math.round(rr * 1.05)}px ${STACKS.inter}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(n), x, y + 0.04 * rr);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
  });
}
