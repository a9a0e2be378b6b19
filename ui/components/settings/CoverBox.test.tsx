import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import CoverBox from "./CoverBox";

// The placeholder fills whatever holds it: sized classes on it lose to its own full width, which in
// a flex row squeezed the text beside it to nothing. The box keeps the size and does not shrink.
it.each([
  ["an image", "https://covers.example/a.jpg", "IMG"],
  ["the placeholder", null, "DIV"],
])("holds %s in a box of the given size that does not shrink", (_, url, inner) => {
  render(<CoverBox url={url} box="h-16 w-16 rounded-lg" />);
  const box = screen.getByTestId("cover-box");
  expect(box.className.split(" ")).toEqual(expect.arrayContaining(["shrink-0", "h-16", "w-16", "rounded-lg"]));
  const child = box.firstElementChild as HTMLElement;
  expect(child.tagName).toBe(inner);
  expect(child.className.split(" ")).toEqual(expect.arrayContaining(["h-full", "w-full"]));
  expect(child.className).not.toMatch(/\b[hw]-16\b/);
  if (url) expect(child.getAttribute("src")).toBe(url);
});
