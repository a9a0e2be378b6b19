// The page of shared links. Sharing is not built yet; the route exists so that a link the program
// was opened with lands on a page of its own instead of reloading the document.
export default function OpenPage() {
  return null;
}
