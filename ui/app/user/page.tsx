// The public user page. Not built yet; the route exists so that profile links land on a page.
export default function UserPage() {
  return null;
}
