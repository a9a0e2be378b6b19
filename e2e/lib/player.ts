// Reaches the player's context in the real program through the page's own component tree, for the
// tests and benchmarks that drive the player; nothing of the program is changed for them. Prefix a
// page script with it and call findPlayer().
export const findPlayer = `
  const findPlayer = () => {
    const hosts = [document, document.documentElement, document.body, ...document.querySelectorAll("body > *")];
    const host = hosts.find((h) => h && Object.keys(h).some((k) => k.startsWith("__reactContainer$")));
    if (!host) return null;
    // The root's current tree: the container's own fiber may be the previous render's.
    const stack = [host[Object.keys(host).find((k) => k.startsWith("__reactContainer$"))].stateNode.current];
    while (stack.length) {
      const f = stack.pop();
      if (!f) continue;
      const v = f.memoizedProps && f.memoizedProps.value;
      if (v && typeof v.playTracks === "function") return v;
      stack.push(f.sibling, f.child);
    }
    return null;
  };`;
