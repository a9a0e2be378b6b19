// The accessibility audit of page tests: axe-core over the rendered document, keeping the serious
// and critical findings. Contrast needs a layout engine, which jsdom has not: the end-to-end audit
// checks it in the real window.
import axe from "axe-core";

export async function seriousFindings(root: Element = document.body): Promise<string[]> {
  const results = await axe.run(root, {
    resultTypes: ["violations"],
    rules: { "color-contrast": { enabled: false } },
  });
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}
