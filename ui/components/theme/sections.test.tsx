import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answer, fakeSite } from "@/testing/fakeSite";

const db = vi.hoisted(() => ({
  rows: {} as Record<string, unknown>,
  updates: [] as unknown[],
  updateError: null as null | { message: string },
  readErrors: {} as Record<string, { message: string }>,
}));
vi.mock("@/lib/backend", () => {
  const query = (table: string) => {
    const chain: Record<string, unknown> = {
      select: () => chain,
      eq: () => chain,
      order: () => Promise.resolve(db.readErrors[table] ? { data: null, error: db.readErrors[table] } : { data: db.rows[table] ?? [], error: null }),
      maybeSingle: () => Promise.resolve(db.readErrors[table] ? { data: null, error: db.readErrors[table] } : { data: db.rows[table] ?? null, error: null }),
      update: (values: unknown) => {
        db.updates.push(values);
        return { eq: () => Promise.resolve({ data: null, error: db.updateError }) };
      },
    };
    return chain;
  };
  const session = { user: { id: "me", email: "me@example.org" }, access_token: "token" };
  const auth = { getSession: async () => ({ data: { session }, error: null }), onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }) };
  return { getBackendClient: () => ({ from: query, auth }) };
});

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const upload = vi.hoisted(() => ({ storageForm: vi.fn() }));
vi.mock("@/lib/upload/pipeline", async () => ({ ...(await import("@/lib/upload/plainConsent")), storageForm: upload.storageForm }));

const { default: AppearanceSection } = await import("./AppearanceSection");
const { default: PrivacySection, privacyRows, privacyText } = await import("./PrivacySection");
const { default: FeaturedTrackSection } = await import("./FeaturedTrackSection");
const { clearCache } = await import("@/lib/cache");

beforeEach(() => {
  clearCache();
  db.rows = {};
  db.updates = [];
  db.updateError = null;
  db.readErrors = {};
  localStorage.clear();
  upload.storageForm.mockReset().mockResolvedValue("encrypted");
});
afterEach(() => vi.unstubAllGlobals());

describe("settings sections", () => {
  it("picks a theme and applies it at once", () => {
    localStorage.setItem("velmor-theme", "red");
    render(<AppearanceSection />);
    expect(screen.getByRole("button", { name: "Red theme" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Velmor OG theme" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("purple");
    expect(localStorage.getItem("velmor-theme")).toBe("purple");
  });

  it("shows a new account's switches off as stored, and says what others would see with each on", async () => {
    db.rows.profiles = { is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false };
    render(<PrivacySection userId="me" />);
    const switches = () => privacyRows.map((row) => screen.getByRole("switch", { name: row.title }));
    await waitFor(() => expect(switches().every((s) => !s.hasAttribute("disabled"))).toBe(true));
    expect(switches().map((s) => s.getAttribute("aria-checked"))).toEqual(["false", "false", "false", "false"]);
    const said = (title: string) => screen.getByText(privacyRows.find((row) => row.title === title)!.subtitle).textContent!;
    expect(said("Public profile")).toMatch(/see only your username/);
    expect(said("Show top tracks")).toMatch(/titles and play counts, titles of encrypted tracks included/);
    expect(screen.getByText(privacyText.intro)).toBeTruthy();
    expect(screen.queryByRole("switch", { name: privacyText.plainTitle })).toBeNull();
  });

  it("offers the remembered choice of unencrypted uploads only to an account without keys, and takes it back", async () => {
    db.rows.profiles = {};
    localStorage.setItem("velmor-plain-uploads", JSON.stringify(["someone-else", "me"]));
    upload.storageForm.mockResolvedValue("plain");
    render(<PrivacySection userId="me" />);
    const plain = await screen.findByRole("switch", { name: privacyText.plainTitle });
    expect(screen.getByText(privacyText.plainSubtitle)).toBeTruthy();
    expect(plain.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(plain);
    expect(plain.getAttribute("aria-checked")).toBe("false");
    expect(JSON.parse(localStorage.getItem("velmor-plain-uploads")!)).toEqual(["someone-else"]);
    fireEvent.click(plain);
    expect(JSON.parse(localStorage.getItem("velmor-plain-uploads")!)).toEqual(["someone-else", "me"]);
  });

  it.each([
    ["the site disagrees", () => answer(200, { show_hours: false })],
    ["the answer is not JSON", () => new Response("oops", { status: 200 })],
    ["the request fails", () => Promise.reject(new TypeError("Load failed"))],
  ])("puts a privacy switch back when %s, keeping the others", async (_, reply) => {
    db.rows.profiles = { is_public: true, show_top_tracks: "yes", show_top_playlists: false, show_hours: false };
    const site = fakeSite({ "POST /api/profile/privacy": reply });
    render(<PrivacySection userId="me" />);
    const hours = screen.getByRole("switch", { name: "Show hours listened" });
    await waitFor(() => expect(hours.hasAttribute("disabled")).toBe(false));
    expect(screen.getByRole("switch", { name: "Public profile" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("switch", { name: "Show top tracks" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(hours);
    expect(hours.getAttribute("aria-checked")).toBe("true");
    expect(await screen.findByText("Couldn't save. Please try again.")).toBeTruthy();
    expect(hours.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByRole("switch", { name: "Public profile" }).getAttribute("aria-checked")).toBe("true");
    expect(site.calls[0]!.body).toEqual({ column: "show_hours", value: true });
  });

  it("refuses to feature an encrypted track without a web copy and saves a plain one", async () => {
    db.rows.profiles = { featured_track_id: null };
    db.rows.tracks = [
      { id: "e", title: "  Secret ", artist: "Mia", storage_path: "me/e.velm", encryption_version: null, web_storage_path: null },
      { id: "p", title: "", artist: null, storage_path: "me/p.mp3", encryption_version: null, web_storage_path: null },
    ];
    const refreshed = vi.fn();
    window.addEventListener("velmor:refresh", refreshed);
    render(<FeaturedTrackSection userId="me" />);
    const menu = () => screen.getByRole("button", { name: /^Featured track: / }) as HTMLButtonElement;
    await waitFor(() => expect(menu().disabled).toBe(false));
    const choose = (name: string) => {
      fireEvent.click(menu());
      fireEvent.mouseDown(screen.getByRole("option", { name }), { button: 0 });
    };
    fireEvent.click(menu());
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["None", "Secret — Mia (encrypted)", "Untitled"]);
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "Escape" });
    choose("Secret — Mia (encrypted)");
    expect(screen.getByText("Encrypted tracks can't be featured. Enable web playback first to feature this track.")).toBeTruthy();
    expect(menu().getAttribute("aria-label")).toBe("Featured track: None");
    expect(db.updates).toEqual([]);
    choose("Untitled");
    expect(await screen.findByText("Featured on your profile.")).toBeTruthy();
    expect(db.updates).toEqual([{ featured_track_id: "p" }]);
    expect(refreshed).toHaveBeenCalledTimes(1);
    window.removeEventListener("velmor:refresh", refreshed);
  });

  // A read that failed says so: no switch reads "off" and no list reads "none" for what is unknown.
  it.each([
    ["privacy", "profiles", () => <PrivacySection userId="me" />, "Couldn't load your privacy settings."],
    ["featured track, its tracks", "tracks", () => <FeaturedTrackSection userId="me" />, "Couldn't load your tracks."],
    ["featured track, the pinned one", "profiles", () => <FeaturedTrackSection userId="me" />, "Couldn't load your tracks."],
  ])("the %s section shows a failed read as one", async (_, table, section, said) => {
    db.rows.profiles = { is_public: true, featured_track_id: null };
    db.rows.tracks = [];
    db.readErrors[table] = { message: "offline" };
    render(section());
    expect(await screen.findByText(said)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(screen.queryAllByRole("switch").filter((s) => privacyRows.some((row) => s.getAttribute("aria-label") === row.title))).toEqual([]);
    expect(screen.queryByRole("button", { name: /^Featured track: / })).toBeNull();
  });
});
