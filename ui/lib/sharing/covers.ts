import { backendUrl } from "../settings";

// A cover path of the public bucket "covers", as an address the page can show.
export const coverUrl = (path: string | null | undefined) => (path ? `${backendUrl}/storage/v1/object/public/covers/${path}` : null);
