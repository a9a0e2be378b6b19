// The root route shows nothing: the session guard moves the user on.
export default function RootPage() {
  return null;
}
