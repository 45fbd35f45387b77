// Writes lunar_months.txt, the reference of the lunar conversion test, and
// prints the lunar year table of lunar years 1901-2100 in the program's bit
// layout (month lengths in bits 12..0, first month in the highest used bit,
// 1 = 30 days; bits 16 and up: the month after which the leap month falls).
//
// Run once, in an empty scratch folder (the libraries are not part of the
// repository):
//   npm install solarlunar@3.1.0 lunar-javascript@1.7.7
//   node /path/to/make_lunar_fixture.mjs /path/to/lunar_months.txt > table.txt
//
// References:
// - lunar-javascript: an astronomical calculation of the Chinese calendar
//   (new moons and solar terms at 120 degrees east). The fixture is its first
//   day of every month from the lunar new year of 1901 to that of 2101.
// - Node's ICU Chinese calendar, a second astronomical calculation, compared
//   day by day. It is of lower precision: the months where it differs are
//   listed in the fixture's header, and in each of them lunar-javascript
//   agrees with the published table below.
// - solarlunar's "lunarInfo", the widely published 1900-2100 month table
//   (from the Hong Kong Observatory's conversion tables), converted bit by bit
//   to our layout and compared year by year.
// - The table the program has always carried for 1921-2020: the entries
//   derived from the fixture must equal it; the script stops otherwise.
import fs from "node:fs";
import { createRequire } from "node:module";

// The libraries are looked up in the folder the script is run from.
const require = createRequire(process.cwd() + "/");
const solarlunarModule = require("solarlunar");
const solarlunar = solarlunarModule.default ?? solarlunarModule;
const { Solar } = require("lunar-javascript");

const legacy = [
    0x000A4B, 0x05164B, 0x0006A5, 0x0006D4, 0x0415B5, 0x0002B6, 0x000957, 0x02092F, 0x000497, 0x060C96,
    0x000D4A, 0x000EA5, 0x050DA9, 0x0005AD, 0x0002B6, 0x03126E, 0x00092E, 0x07192D, 0x000C95, 0x000D4A,
    0x061B4A, 0x000B55, 0x00056A, 0x04155B, 0x00025D, 0x00092D, 0x02192B, 0x000A95, 0x071695, 0x0006CA,
    0x000B55, 0x050AB5, 0x0004DA, 0x000A5B, 0x030A57, 0x00052B, 0x08152A, 0x000E95, 0x0006AA, 0x0615AA,
    0x000AB5, 0x0004B6, 0x0414AE, 0x000A57, 0x000526, 0x031D26, 0x000D95, 0x070B55, 0x00056A, 0x00096D,
    0x05095D, 0x0004AD, 0x000A4D, 0x041A4D, 0x000D25, 0x081AA5, 0x000B54, 0x000B6A, 0x0612DA, 0x00095B,
    0x00049B, 0x041497, 0x000A4B, 0x0A164B, 0x0006A5, 0x0006D4, 0x0615B4, 0x000AB6, 0x000957, 0x05092F,
    0x000497, 0x00064B, 0x030D4A, 0x000EA5, 0x080D65, 0x0005AC, 0x000AB6, 0x05126D, 0x00092E, 0x000C96,
    0x041A95, 0x000D4A, 0x000DA5, 0x020B55, 0x00056A, 0x07155B, 0x00025D, 0x00092D, 0x05192B, 0x000A95,
    0x000B4A, 0x0416AA, 0x000AD5, 0x090AB5, 0x0004BA, 0x000A5B, 0x060A57, 0x00052B, 0x000A93, 0x040E95,
];

// One lunarInfo entry (month 1 long = bit 15 ... month 12 = bit 4, leap
// month number in bits 0-3, leap month long = bit 16) in our layout.
function convert(info) {
    const leap = info & 0xf;
    let bits = 0;
    for (let m = 1; m <= 12; ++m) {
        bits = (bits << 1) | ((info >> (16 - m)) & 1);
        if (m === leap) bits = (bits << 1) | ((info >> 16) & 1);
    }
    return (leap << 16) | bits;
}

const icu = new Intl.DateTimeFormat("en-u-ca-chinese", {
    timeZone: "UTC", year: "numeric", month: "numeric", day: "numeric",
});
function icuLunar(date) {
    const parts = Object.fromEntries(icu.formatToParts(date).map((p) => [p.type, p.value]));
    return { year: Number(parts.relatedYear), month: parseInt(parts.month, 10),
             leap: parts.month.includes("bis"), day: Number(parts.day) };
}
function jsLunar(date) {
    const l = Solar.fromYmd(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate()).getLunar();
    return { year: l.getYear(), month: Math.abs(l.getMonth()), leap: l.getMonth() < 0, day: l.getDay() };
}
const iso = (d) => d.toISOString().slice(0, 10);
const same = (a, b) => a.year === b.year && a.month === b.month && a.leap === b.leap && a.day === b.day;

// Month starts, from lunar new year 1901 to lunar new year 2101.
const starts = [];
const icuMonths = new Set();
const day = new Date(Date.UTC(1901, 1, 19));
for (;;) {
    const a = jsLunar(day);
    if (!same(a, icuLunar(day))) icuMonths.add(`${a.year}-${a.leap ? "闰" : ""}${a.month}`);
    if (a.day === 1) {
        starts.push({ date: new Date(day), ...a });
        if (a.year === 2101) break;
    }
    day.setUTCDate(day.getUTCDate() + 1);
}

// The table from the month starts.
const years = [];
for (let i = 0; i + 1 < starts.length; ++i) {
    const s = starts[i];
    const length = (starts[i + 1].date - s.date) / 86400000;
    if (length !== 29 && length !== 30) throw new Error(`month of ${length} days at ${iso(s.date)}`);
    const year = (years[s.year - 1901] ??= { bits: 0, leap: 0 });
    year.bits = (year.bits << 1) | (length === 30 ? 1 : 0);
    if (s.leap) year.leap = s.month;
}
const table = years.map((y) => (y.leap << 16) | y.bits);
for (let i = 0; i < legacy.length; ++i) {
    if (table[1921 - 1901 + i] !== legacy[i])
        throw new Error(`derived entry of ${1921 + i} differs from the table carried so far`);
}
const published = [];
for (let year = 1901; year <= 2100; ++year) {
    if (table[year - 1901] !== convert(solarlunar.lunarInfo[year - 1900])) published.push(year);
}

const lines = [
    "# First days of the lunar months, lunar new year 1901 to lunar new year 2101.",
    "# Columns: Gregorian date of day 1, lunar year, lunar month, 1 if it is the leap month.",
    "# Made once by make_lunar_fixture.mjs with lunar-javascript 1.7.7 (an astronomical",
    `# calculation). Node's ICU ${process.versions.icu} Chinese calendar differs in the months`,
    `# ${[...icuMonths].join(", ")};`,
    "# the published month table (solarlunar 3.1.0 lunarInfo) agrees with lunar-javascript",
    `# in all of them, and differs from it only in the years ${published.join(", ")}. In 1933 the`,
    "# table carried for 1921-2020 agrees with lunar-javascript. In 2097 the new moon of",
    "# 7 August falls within minutes of midnight (the Hong Kong Observatory notes it as one",
    "# date that may differ by a day); both calculations put it on 7 August.",
];
for (const s of starts) lines.push(`${iso(s.date)} ${s.year} ${s.month} ${s.leap ? 1 : 0}`);
fs.writeFileSync(process.argv[2], lines.join("\n") + "\n");

console.error(`ICU differs in ${[...icuMonths].join(", ")}`);
console.error(`published table differs in ${published.join(", ")}`);
for (let i = 0; i < table.length; i += 10) {
    const row = table.slice(i, i + 10).map((t) => "0x" + t.toString(16).toUpperCase().padStart(6, "0"));
    console.log(`    ${row.join(", ")},  // ${1901 + i}-${1901 + i + 9}`);
}
