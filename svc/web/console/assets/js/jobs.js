// glowd's long operations (send, fetch, group send) are jobs: the request
// answers 202 with the job's id at once, and the job's changes come on the
// event stream ("job"). A job is also asked for now and then, so that one
// whose events were missed (the stream was down) still ends here.
import {h, replace} from "./dom.js";

const POLL_MS = 2000;

export const jobEnded = (job) => job.state === "succeeded" || job.state === "failed";

// Follows job `id` until it ends: onChange(job) at each change seen;
// resolves with the ended job. stop() gives up following (the page left).
export function followJob(api, events, id, onChange = () => {}) {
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
            seen(await api.get(`/jobs/${id}`));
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

    off = events.on("job", seen);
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
