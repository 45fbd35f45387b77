// glowd's long operations (send, fetch, group send) are jobs: the request
// answers 202 with the job's id at once, and the job's changes come on the
// event stream ("job"). A job is also asked for now and then, so that one
// whose events were missed (the stream was down) still ends here.
//
// In a fleet of glowd nodes a job's id is its node's: a job another node
// runs (a sign of that node) answers with its `node` and a `location`
// under /api/v1/nodes/{node}/jobs/{id}, and its events carry that `node`.
// A job of the node asked has neither in its answer, and its events carry
// this node's name.
import {h, replace} from "./dom.js";

const POLL_MS = 2000;
const BASE = "/api/v1";

export const jobEnded = (job) => job.state === "succeeded" || job.state === "failed";

// The name of the node the console talks to (null on a single glowd or
// when it cannot be told), asked once per Api.
const selfNodes = new WeakMap();
export function selfNode(api) {
    if (!selfNodes.has(api)) {
        selfNodes.set(api, api.get("/nodes").then(
            ({nodes = []} = {}) => nodes.find((n) => n.self)?.name ?? null, () => null));
    }
    return selfNodes.get(api);
}

// Where a job of the 202 answer `accepted` ({job, node?, location?}) is
// asked for, relative to the API's base, and which node's events are its.
export function jobPlace(accepted) {
    const id = typeof accepted === "object" ? accepted.job : accepted;
    const node = typeof accepted?.node === "string" && accepted.node ? accepted.node : null;
    let path = `/jobs/${id}`;
    const location = typeof accepted?.location === "string" ? accepted.location : "";
    if (location.startsWith(`${BASE}/`)) path = location.slice(BASE.length);
    return {id, node, path};
}

// Whether a job event is of the job at `place` (jobPlace()): same id, and
// the job's node; for a job of this node, no node or this node's name
// (`local`; undefined while not known, when only events without a node
// count and the polls tell the rest).
export function isEventOf(place, event, local) {
    if (event?.id !== place.id) return false;
    const from = typeof event.node === "string" && event.node ? event.node : null;
    if (place.node) return from === place.node;
    return from === null || (local !== undefined && local !== null && from === local);
}

// Follows the job of `accepted` (a 202 answer, or a job id) until it ends:
// onChange(job) at each change seen; resolves with the ended job. stop()
// gives up following (the page left).
export function followJob(api, events, accepted, onChange = () => {}) {
    const place = jobPlace(accepted);
    const {id, node, path} = place;
    let local = undefined;
    if (!node) selfNode(api).then((name) => { local = name; });
    let timer = null;
    let off = null;
    let settled = false;
    let lastSeen = "";
    let finish;
    const done = new Promise((resolve) => { finish = resolve; });

    function seen(job) {
        if (settled || job?.id !== id) return;
        // Events and polls may hand on the same state twice.
        const key = JSON.stringify([job.state, job.progress, job.message]);
        if (key !== lastSeen) {
            lastSeen = key;
            onChange(job);
        }
        if (jobEnded(job)) {
            stop();
            finish(job);
        }
    }

    async function poll() {
        try {
            seen(await api.get(path));
        } catch {
            // The next poll or an event tells.
        }
        if (!settled) timer = setTimeout(poll, POLL_MS);
    }

    function stop() {
        settled = true;
        clearTimeout(timer);
        off?.();
    }

    off = events.on("job", (event) => {
        if (isEventOf(place, event, local)) seen(event);
    });
    poll();
    return {done, stop};
}

// A job's progress as the operator sees it: the bar, the caption of what is
// under way and, at the end, the final message.
export class JobView {
    constructor(id) {
        this.bar = h("progress", {id: `${id}-bar`, max: 1, value: 0, "aria-label": "进度"});
        this.caption = h("span", {class: "job-caption", id: `${id}-caption`});
        this.message = h("p", {class: "job-message", id: `${id}-message`, role: "status",
                               "aria-live": "polite"});
        this.element = h("div", {class: "job", id, hidden: true}, h("div", {class: "job-line"},
                         this.bar, this.caption), this.message);
    }

    start(text) {
        this.element.hidden = false;
        this.element.dataset.state = "queued";
        this.bar.max = 1;
        this.bar.value = 0;
        this.caption.textContent = text;
        replace(this.message);
        this.message.className = "job-message";
    }

    show(job) {
        this.element.dataset.state = job.state;
        const {position = 0, maximum = 0, caption = ""} = job.progress ?? {};
        if (maximum > 0) {
            this.bar.max = maximum;
            this.bar.value = Math.min(position, maximum);
        } else if (jobEnded(job)) {
            this.bar.max = 1;
            this.bar.value = 1;
        } else {
            this.bar.removeAttribute("value");  // under way, no measure yet
        }
        if (caption) this.caption.textContent = caption;
        if (jobEnded(job)) this.end(job.message, job.state === "succeeded");
    }

    // The final message (or a refusal before the job began).
    end(text, ok) {
        this.element.hidden = false;
        this.element.dataset.state = ok ? "succeeded" : "failed";
        this.message.className = `job-message ${ok ? "ok" : "failed"}`;
        this.message.textContent = text;
        // The last caption is often the final message itself: said once.
        if (this.caption.textContent === text) this.caption.textContent = "";
    }
}
