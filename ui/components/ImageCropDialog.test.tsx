import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import ImageCropDialog, { cropText } from "./ImageCropDialog";

// jsdom's pointer events carry no coordinates; a mouse event with a pointer id stands in.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}
window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => "blob:photo");
  URL.revokeObjectURL = vi.fn();
});

function open(w: number, h: number) {
  const onCancel = vi.fn();
  render(<ImageCropDialog file={new File(["x"], "p.png")} confirming={false} onCancel={onCancel} onConfirm={vi.fn()} />);
  const frame = screen.getByTestId("crop-window");
  frame.getBoundingClientRect = () => ({ left: 0, top: 0, width: 260, height: 260, right: 260, bottom: 260, x: 0, y: 0, toJSON: () => ({}) });
  const image = frame.querySelector("img")!;
  Object.defineProperty(image, "naturalWidth", { value: w });
  Object.defineProperty(image, "naturalHeight", { value: h });
  return { frame, image, onCancel, load: () => act(() => void fireEvent.load(image)) };
}

const at = (image: HTMLImageElement) => [parseFloat(image.style.left), parseFloat(image.style.top), parseFloat(image.style.width)];

describe("ImageCropDialog", () => {
  it("waits for the picture, then opens it centred at the base scale", () => {
    const { image, load, onCancel } = open(1000, 500);
    const use = screen.getByRole("button", { name: cropText.use }) as HTMLButtonElement;
    expect(use.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: cropText.cancel }));
    expect(onCancel).toHaveBeenCalled();
    load();
    expect(use.disabled).toBe(false);
    expect(at(image)).toEqual([-130, 0, 520]);
  });

  it("drags within the picture's edges", () => {
    const { frame, image, load } = open(1000, 500);
    load();
    fireEvent.pointerDown(frame, { pointerId: 1, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(frame, { pointerId: 1, clientX: 400, clientY: 160 });
    expect(at(image).slice(0, 2)).toEqual([0, 0]);
    fireEvent.pointerMove(frame, { pointerId: 1, clientX: 0, clientY: 100 });
    expect(at(image).slice(0, 2)).toEqual([-230, 0]);
  });

  it("pinches within 1 to 4, and a lifted finger continues as a drag without a jump", () => {
    const { frame, image, load } = open(260, 260);
    load();
    fireEvent.pointerDown(frame, { pointerId: 1, clientX: 100, clientY: 130 });
    fireEvent.pointerDown(frame, { pointerId: 2, clientX: 160, clientY: 130 });
    fireEvent.pointerMove(frame, { pointerId: 2, clientX: 1000, clientY: 130 });
    expect(at(image)[2]).toBe(1040);
    fireEvent.pointerMove(frame, { pointerId: 2, clientX: 220, clientY: 130 });
    expect(at(image)[2]).toBe(520);
    const before = at(image);
    fireEvent.pointerUp(frame, { pointerId: 2 });
    fireEvent.pointerMove(frame, { pointerId: 1, clientX: 100, clientY: 130 });
    expect(at(image)).toEqual(before);
    fireEvent.pointerMove(frame, { pointerId: 1, clientX: 90, clientY: 130 });
    expect(at(image)[0]).toBe(before[0]! - 10);
  });
});
