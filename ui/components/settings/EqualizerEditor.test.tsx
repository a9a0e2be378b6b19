import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import EqualizerEditor from "./EqualizerEditor";

// jsdom's pointer events carry no coordinates; a mouse event with a pointer id stands in.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}
window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;

function editor(preset: string, customBands = [0, 0, 0, 0, 0]) {
  const onPreset = vi.fn();
  const onCustomBands = vi.fn();
  render(<EqualizerEditor preset={preset} customBands={customBands} onPreset={onPreset} onCustomBands={onCustomBands} />);
  const slider = (label: string) => {
    const element = screen.getByRole("slider", { name: `${label} Hz` });
    element.getBoundingClientRect = () => ({ top: 100, height: 140, bottom: 240, left: 0, right: 24, width: 24, x: 0, y: 100, toJSON: () => ({}) });
    return element;
  };
  return { onPreset, onCustomBands, slider };
}

describe("EqualizerEditor", () => {
  it("lists the player's presets and then Custom, and picks one", () => {
    const { onPreset } = editor("flat");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Flat", "Bass Boost", "Treble Boost", "Vocal", "Electronic", "Custom"]);
    fireEvent.click(screen.getByRole("button", { name: "Custom" }));
    expect(onPreset).toHaveBeenCalledWith("custom");
  });

  it("a drag on a preset turns it into custom bands, keeping the other bands", () => {
    const { onCustomBands, slider } = editor("bass-boost");
    fireEvent.pointerDown(slider("250"), { pointerId: 1, clientY: 135 });
    expect(onCustomBands).toHaveBeenLastCalledWith([6, 6, 0, -1, -1]);
    fireEvent.pointerMove(slider("250"), { pointerId: 1, clientY: 100 });
    expect(onCustomBands).toHaveBeenLastCalledWith([6, 12, 0, -1, -1]);
    fireEvent.pointerUp(slider("250"), { pointerId: 1 });
    fireEvent.pointerMove(slider("250"), { pointerId: 1, clientY: 240 });
    expect(onCustomBands).toHaveBeenCalledTimes(2);
  });

  it("a press at the current gain of a custom band changes nothing", () => {
    const { onCustomBands, slider } = editor("custom", [0, 6, 0, 0, 0]);
    fireEvent.pointerDown(slider("250"), { pointerId: 1, clientY: 135 });
    expect(onCustomBands).not.toHaveBeenCalled();
  });

  it.each([
    ["Arrow Up at +12 stays at +12", [12, 0, 0, 0, 0], "ArrowUp", null],
    ["Arrow Down lowers by 1 dB", [3, 0, 0, 0, 0], "ArrowDown", [2, 0, 0, 0, 0]],
    ["another key does nothing", [3, 0, 0, 0, 0], "Enter", null],
  ])("%s", (_, bands, key, sent) => {
    const { onCustomBands, slider } = editor("custom", bands);
    fireEvent.keyDown(slider("60"), { key });
    if (sent) expect(onCustomBands).toHaveBeenCalledWith(sent);
    else expect(onCustomBands).not.toHaveBeenCalled();
  });

  it("a double click sets the band to 0", () => {
    const { onCustomBands, slider } = editor("custom", [0, 0, -4.5, 0, 0]);
    expect(screen.getByText("-4.5")).toBeTruthy();
    fireEvent.doubleClick(slider("1k"));
    expect(onCustomBands).toHaveBeenCalledWith([0, 0, 0, 0, 0]);
  });
});
