// glowd's live events (Server-Sent Events at /api/v1/events), read with
// fetch so that the bearer token goes in the Authorization header as for
// every other request. The stream is kept open: when it ends or stalls it
// is opened again with the last event's id (Last-Event-ID), and glowd
// sends what was missed. Pages subscribe by event type ("online", "log",
// "job") and get each event's data as an object.

// Nothing at all (not even the 15 s keep-alive) for this long: the
// connection is taken for dead and opened anew.
const STALL_MS = 45000;
const MAX_RETRY_MS = 30000;

// Splits a stream's text into events as the SSE format defines them.
export class EventParser {
    constructor(dispatch) {
        this.dispatch = dispatch;  // ({type, data, id}) => void
        this.pending = "";
        this.type = "";
        this.data = [];
        this.lastId = null;
        this.retryMs = null;
    }

    feed(text) {
        this.pending += text;
        let end;
        while ((end = this.pending.indexOf("\n")) >= 0) {
            let line = this.pending.slice(0, end);
            this.pending = this.pending.slice(end + 1);
            if (line.endsWith("\r")) line = line.slice(0, -1);
            this.line(line);
        }
    }

    line(line) {
        if (line === "") {
            if (this.data.length > 0) {
                this.dispatch({type: this.type || "message", data: this.data.join("\n"),
                               id: this.lastId});
            }
            this.type = "";
            this.data = [];
            return;
        }
        if (line.startsWith(":")) return;
        const colon = line.indexOf(":");
        const name = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? "" : line.slice(colon + 1);
        if (value.startsWith(" ")) value = value.slice(1);
        if (name === "event") this.type = value;
        else if (name === "data") this.data.push(value);
        else if (name === "id" && !value.includes("\0")) this.lastId = value;
        else if (name === "retry" && /^\d+$/.test(value)) this.retryMs = Number(value);
    }
}

export class EventStream {
    // onState(state): "connecting", "open", "retrying" or "stopped".
    constructor(api, {onState = () => {}} = {}) {
        this.api = api;
        this.onState = onState;
        this.listeners = new Map();
        this.lastId = null;
        this.retryMs = 3000;
        this.controller = null;
        this.running = false;
        this.state = "stopped";
    }

    // Calls fn(data, id) for each event of `type`; returns the unsubscriber.
    // "open" is called with {reconnected} each time the stream (re)opens.
    on(type, fn) {
        if (!this.listeners.has(type)) this.listeners.set(type, new Set());
        this.listeners.get(type).add(fn);
        return () => this.listeners.get(type)?.delete(fn);
    }

    emit(type, data, id) {
        for (const fn of [...(this.listeners.get(type) ?? [])]) {
            try {
                fn(data, id);
            } catch (e) {
                console.error(`event "${type}":`, e);
            }
        }
    }

    setState(state) {
        if (this.state === state) return;
        this.state = state;
        this.onState(state);
    }

    start() {
        if (this.running) return;
        this.running = true;
        this.loop();
    }

    stop() {
        this.running = false;
        this.controller?.abort();
        this.setState("stopped");
    }

    async loop() {
        let failures = 0;
        let opened = false;
        while (this.running) {
            this.setState(opened ? "retrying" : "connecting");
            this.controller = new AbortController();
            try {
                const headers = {};
                if (this.lastId !== null) headers["Last-Event-ID"] = this.lastId;
                const response = await this.api.fetch("GET", "/events", {
                    accept: "text/event-stream", signal: this.controller.signal, headers});
                failures = 0;
                this.setState("open");
                this.emit("open", {reconnected: opened});
                opened = true;
                await this.read(response.body);
            } catch (e) {
                // A 401 ended the session (the API told it); nothing to retry.
                if (e.status === 401 || !this.running) return;
                failures += 1;
            }
            if (!this.running) return;
            this.setState("retrying");
            const wait = Math.min(MAX_RETRY_MS, this.retryMs * 2 ** Math.min(failures, 4));
            await new Promise((resolve) => setTimeout(resolve, failures ? wait : this.retryMs));
        }
    }

    async read(body) {
        const reader = body.pipeThrough(new TextDecoderStream()).getReader();
        const parser = new EventParser(({type, data, id}) => {
            // Resumed from here next time: the last event handed on.
            if (id !== null) this.lastId = id;
            let value;
            try {
                value = JSON.parse(data);
            } catch {
                value = data;
            }
            this.emit(type, value, id);
        });
        let stall;
        const watch = () => {
            clearTimeout(stall);
            stall = setTimeout(() => this.controller.abort(), STALL_MS);
        };
        try {
            watch();
            for (;;) {
                const {value, done} = await reader.read();
                if (done) return;
                watch();
                parser.feed(value);
                if (parser.retryMs !== null) this.retryMs = parser.retryMs;
            }
        } finally {
            clearTimeout(stall);
        }
    }
}
