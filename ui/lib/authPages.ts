// The pages for signing in and signing up: shown to whoever is not signed in, drawn in the static
// export so that they paint before any script runs.
const authPrefixes = ["/sign-in", "/sign-up"];

export const isAuthPage = (path: string) => authPrefixes.some((p) => path.startsWith(p));
