// Times and durations as the console shows them: the browser's local time,
// as glowdesk shows its own.

const pad = (n, width = 2) => String(n).padStart(width, "0");

// "2024-05-01 08:03:07"
export function dateTime(ms) {
    if (ms === null || ms === undefined || Number.isNaN(ms)) return "—";
    const d = new Date(ms);
    return `${day(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// "2024-05-01" of a Date (local)
export function day(d) {
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The local midnight that starts "YYYY-MM-DD".
export function dayStart(text) {
    const [y, m, d] = text.split("-").map(Number);
    return new Date(y, m - 1, d).getTime();
}

// "YYYY-MM-DD" `delta` days from `text`.
export function addDays(text, delta) {
    const [y, m, d] = text.split("-").map(Number);
    return day(new Date(y, m - 1, d + delta));
}

export function today() {
    return day(new Date());
}

// "08:03" of a time
export function clock(ms) {
    const d = new Date(ms);
    return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// "3小时05分" / "12分" / "40秒"
export function duration(ms) {
    const seconds = Math.round(ms / 1000);
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    if (hours > 0) return `${hours}小时${pad(minutes)}分`;
    if (minutes > 0) return `${minutes}分`;
    return `${seconds}秒`;
}

// "99.5%", or "—" when nothing is known. Rounded down, so that 100% means
// not a second offline.
export function percent(value) {
    if (value === null || value === undefined) return "—";
    return `${(Math.floor(value * 10) / 10).toFixed(1)}%`;
}
