import CoverPlaceholder from "@/components/CoverPlaceholder";

// A cover in a box of fixed size: the placeholder fills its container, so the box holds the size
// and keeps it in a flex row (the text beside it keeps its width).
export default function CoverBox({ url, box, playlist }: { url: string | null; box: string; playlist?: boolean }) {
  return (
    <span data-testid="cover-box" className={`block shrink-0 overflow-hidden ${box}`}>
      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist={playlist} />}
    </span>
  );
}
