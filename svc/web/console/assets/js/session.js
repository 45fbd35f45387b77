// Who is logged in: the bearer token (kept in this tab's sessionStorage, so
// that it ends with the tab and never reaches a URL), the user and the role.

const TOKEN_KEY = "glowd.token";
const RANK = {viewer: 1, operator: 2, administrator: 3};

export class Session {
    constructor() {
        this.token = sessionStorage.getItem(TOKEN_KEY);
        this.user = null;
        this.expiresMs = null;
    }

    // After a login: the API's answer.
    begin({token, user, expires}) {
        this.token = token;
        sessionStorage.setItem(TOKEN_KEY, token);
        this.know({user, expires});
    }

    // The user and expiry (login, or /me on a reload).
    know({user, expires}) {
        this.user = user;
        this.expiresMs = Date.parse(expires);
    }

    end() {
        this.token = null;
        this.user = null;
        this.expiresMs = null;
        sessionStorage.removeItem(TOKEN_KEY);
    }

    // Whether the user's role reaches `role` ("viewer", "operator",
    // "administrator"). An unknown role reaches nothing.
    can(role) {
        return (RANK[this.user?.role] ?? 0) >= RANK[role];
    }
}
