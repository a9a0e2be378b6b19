// Where a floating menu stands: beside the pointer, inside the window, above any fixed bottom bar.
const margin = 8;

export interface Placement {
  left: number;
  top: number;
  maxHeight: number;
}

export function placeMenu(x: number, y: number, w: number, h: number, W: number, H: number, B: number): Placement {
  let left = x + w > W - margin ? x - w : x;
  left = Math.max(margin, Math.min(left, W - w - margin));
  const v = Math.min(h, B - 16);
  let top = y + v > B - margin ? y - v : y;
  top = Math.max(margin, Math.min(top, B - v - margin));
  return { left, top, maxHeight: B - 16 };
}

// The top of the highest fixed element in the lower half of the window along its bottom edge.
export function usableBottom(W: number, H: number, doc: Document = document): number {
  let bottom = H;
  // A document without layout (as in page tests) has nothing fixed to keep clear of.
  if (typeof doc.elementFromPoint !== "function") return bottom;
  for (const x of [8, W / 2, W - 8]) {
    for (let el = doc.elementFromPoint(x, H - 2); el && el !== doc.body; el = el.parentElement) {
      if (getComputedStyle(el).position !== "fixed") continue;
      const top = el.getBoundingClientRect().top;
      if (top > H / 2) bottom = Math.min(bottom, top);
      break;
    }
  }
  return bottom;
}
