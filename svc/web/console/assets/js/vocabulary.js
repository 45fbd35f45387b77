// The names of the log's operations and of the roles, as glowdesk and
// glowctl use them (glowd serves them from the same tables).

export class Vocabulary {
    constructor({operations = [], roles = []} = {}) {
        this.operations = operations;  // [{key, label}] in the window's order
        this.roles = roles;            // [{key, label}] from viewer up
        this.operationLabels = new Map(operations.map((o) => [o.key, o.label]));
        this.roleLabels = new Map(roles.map((r) => [r.key, r.label]));
    }

    // A key a newer program logged shows as itself.
    operation(key) {
        return this.operationLabels.get(key) ?? key;
    }

    role(key) {
        return this.roleLabels.get(key) ?? key;
    }

    static async load() {
        const response = await fetch("/assets/vocabulary.json");
        if (!response.ok) throw new Error(`vocabulary: HTTP ${response.status}`);
        return new Vocabulary(await response.json());
    }
}
