// The one way the console talks to glowd's API: JSON in and out, the bearer
// token in the Authorization header (never in a URL), and every failure as
// an ApiError carrying the API's own message for the operator. A 401 on a
// request made with a token means the login ended (expired, logged out
// elsewhere, password changed): the session is told, and the console
// returns to the login page.

export class ApiError extends Error {
    constructor(status, code, message) {
        super(message);
        this.name = "ApiError";
        this.status = status;  // 0: no answer
        this.code = code;
    }
}

const BASE = "/api/v1";

// "?a=1&b=x" of the values given (null, undefined and "" left out).
export function queryString(query = {}) {
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
        if (value === null || value === undefined || value === "") continue;
        params.append(key, String(value));
    }
    const text = params.toString();
    return text ? `?${text}` : "";
}

async function errorOf(response) {
    let code = "http_" + response.status;
    let message = `服务返回错误（HTTP ${response.status}）`;
    if ((response.headers.get("Content-Type") ?? "").startsWith("application/json")) {
        try {
            const body = await response.json();
            if (body?.error?.message) {
                code = body.error.code ?? code;
                message = body.error.message;
            }
        } catch {
            // Not the API's error body: the status says it.
        }
    }
    return new ApiError(response.status, code, message);
}

export class Api {
    // token(): the bearer token or null; sessionEnded(message): a 401 came
    // back for a request that carried one.
    constructor({token, sessionEnded}) {
        this.token = token;
        this.sessionEnded = sessionEnded;
    }

    headers(extra = {}) {
        const headers = {...extra};
        const token = this.token();
        if (token) headers.Authorization = `Bearer ${token}`;
        return headers;
    }

    async fetch(method, path,
                {query, body, accept = "application/json", signal, headers: extra} = {}) {
        const headers = this.headers({...extra, Accept: accept});
        const init = {method, headers, cache: "no-store", signal};
        if (body !== undefined) {
            headers["Content-Type"] = "application/json";
            init.body = JSON.stringify(body);
        }
        let response;
        try {
            response = await fetch(BASE + path + queryString(query), init);
        } catch (e) {
            if (e.name === "AbortError") throw e;
            throw new ApiError(0, "network", "无法连接服务，请检查网络后重试");
        }
        if (!response.ok) {
            const error = await errorOf(response);
            if (response.status === 401 && headers.Authorization) this.sessionEnded(error.message);
            throw error;
        }
        return response;
    }

    async request(method, path, options = {}) {
        const response = await this.fetch(method, path, options);
        if (response.status === 204) return null;
        return response.json();
    }

    get(path, query, options = {}) {
        return this.request("GET", path, {...options, query});
    }
    post(path, body) {
        return this.request("POST", path, {body});
    }
    put(path, body) {
        return this.request("PUT", path, {body});
    }
    delete(path) {
        return this.request("DELETE", path);
    }

    // A picture the API draws (previews): its bytes as a Blob.
    async blob(method, path, {query, body, accept = "image/*", signal} = {}) {
        const response = await this.fetch(method, path, {query, body, accept, signal});
        return response.blob();
    }

    // A file the API makes (the log as CSV): its bytes and the name it gives.
    async download(path, query, accept) {
        const response = await this.fetch("GET", path, {query, accept});
        const disposition = response.headers.get("Content-Disposition") ?? "";
        const named = /filename="([^"]+)"/.exec(disposition);
        return {blob: await response.blob(), fileName: named ? named[1] : "download"};
    }
}

// Hands a downloaded file to the browser to save.
export function saveFile(blob, fileName) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The browser has taken the bytes once the click is handled.
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}
