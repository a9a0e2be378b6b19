// How every page writes a date, so the same kind of fact reads the same everywhere, in English as
// the rest of the pages are, whatever the system's locale.
//   a day (added, shared, joined, expires): "Today", "Yesterday", "Tomorrow", "Mar 3", "Mar 3, 2025"
//   a moment (comments, notifications, last read): "Just now", "5 min ago", "3 h ago", then its day
//   a month (member since): "March 2025"
const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const monthNames = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

const dayNumber = (d: Date) => Math.floor(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);

export function dayText(iso: string | number | null | undefined, now = Date.now()): string {
  if (iso === null || iso === undefined || iso === "") return "";
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return "";
  const today = new Date(now);
  const apart = dayNumber(when) - dayNumber(today);
  if (apart === 0) return "Today";
  if (apart === -1) return "Yesterday";
  if (apart === 1) return "Tomorrow";
  const day = `${months[when.getMonth()]} ${when.getDate()}`;
  return when.getFullYear() === today.getFullYear() ? day : `${day}, ${when.getFullYear()}`;
}

export function momentText(iso: string | number | null | undefined, now = Date.now()): string {
  if (iso === null || iso === undefined || iso === "") return "";
  const at = new Date(iso).getTime();
  if (Number.isNaN(at)) return "";
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  return dayText(at, now);
}

export function monthText(iso: string | number): string {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return "";
  return `${monthNames[when.getMonth()]} ${when.getFullYear()}`;
}
