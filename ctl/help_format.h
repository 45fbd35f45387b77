// CLI11's help wrapped to the terminal, for glowctl and glowsim: the usage
// first, descriptions in a right-hand column, every command of a word listed
// by its full words, East Asian wide characters counted as two columns.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glow::cli {

// Columns a UTF-8 text takes on a terminal: East Asian wide characters two.
inline size_t displayWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) {
            cp = c & (0x3F >> (n - 1));
            for (size_t k = 1; k < n && i + k < s.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        width += wide ? 2 : 1;
        i += n;
    }
    return width;
}

// Lines of at most `width` columns. A line that fits stays as it is; a
// longer one is broken between words, its continuations indented as the line
// itself. Words longer than the width stand alone.
inline std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        if (displayWidth(paragraph) <= width) {
            lines.push_back(paragraph);
            continue;
        }
        const size_t indent = std::min(paragraph.find_first_not_of(' '), width / 2);
        const std::string lead(indent, ' ');
        std::string line;
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            if (!line.empty() && displayWidth(line) + 1 + displayWidth(word) > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? lead : std::string(" ")) + word;
        }
        lines.push_back(line);
    }
    return lines;
}

inline size_t terminalWidth() {
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::clamp<size_t>(size.ws_col, 60, 160);
    return 80;
}

// CLI11's help, wrapped to the terminal: the usage first, descriptions in a
// right-hand column, every command of a word listed by its full words.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(size_t width) : width_(width) { column_width(kColumn); }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode) const override {
        std::string out = make_usage(app, name);
        if (!app->get_description().empty()) out += '\n' + block(app->get_description(), 0);
        out += make_positionals(app);
        out += make_groups(app, CLI::AppFormatMode::Normal);
        out += make_subcommands(app, CLI::AppFormatMode::Normal);
        if (!app->get_footer().empty()) out += '\n' + block(app->get_footer(), 0);
        return out;
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = name;
        if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
            usage += " [OPTIONS]";
        for (const CLI::Option* p :
             app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            usage += ' ' + make_option_usage(p);
        if (!app->get_subcommands({}).empty()) usage += " COMMAND";
        std::string out;
        std::vector<std::string> lines = wrap(usage, width_ - 7);
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i == 0 ? "Usage: " : "         ") + lines[i] + '\n';
        return out;
    }

    std::string make_group(std::string group, bool positional,
                           std::vector<const CLI::Option*> opts) const override {
        std::string out = '\n' + (positional ? std::string("Arguments") : group) + ":\n";
        for (const CLI::Option* o : opts) out += make_option(o, positional);
        return out;
    }

    std::string make_option(const CLI::Option* o, bool positional) const override {
        return row(make_option_name(o, positional) + make_option_opts(o), make_option_desc(o));
    }

    std::string make_option_opts(const CLI::Option* o) const override {
        if (o->get_type_size() == 0 || o->get_positional()) return {};
        if (!o->get_option_text().empty()) return ' ' + o->get_option_text();
        std::string type = o->get_type_name();  // without the validators' descriptions
        return ' ' + type.substr(0, type.find(':'));
    }

    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
        std::vector<std::pair<std::string, const CLI::App*>> leaves;
        collect(app, "", leaves);
        if (leaves.empty()) return {};
        std::string out = "\nCommands (COMMAND --help tells more):\n";
        for (const auto& [words, sub] : leaves) out += row(words, sub->get_description());
        return out;
    }

private:
    static constexpr size_t kColumn = 30;

    static void collect(const CLI::App* app, const std::string& prefix,
                        std::vector<std::pair<std::string, const CLI::App*>>& out) {
        for (const CLI::App* sub : app->get_subcommands({})) {
            std::string words = prefix.empty() ? sub->get_name() : prefix + ' ' + sub->get_name();
            if (sub->get_subcommands({}).empty()) {
                for (const CLI::Option* p :
                     sub->get_options([](const CLI::Option* o) { return o->get_positional(); }))
                    words += ' ' + p->get_name(true, false);
                out.emplace_back(words, sub);
            } else {
                collect(sub, words, out);
            }
        }
    }

    // Text wrapped to the width, every line indented.
    std::string block(const std::string& text, size_t indent) const {
        std::string out;
        for (const std::string& line : wrap(text, width_ - indent))
            out += std::string(line.empty() ? 0 : indent, ' ') + line + '\n';
        return out;
    }

    // "  left   description", the description wrapped in its column; a left
    // part too wide for its column puts the description below it.
    std::string row(const std::string& left, const std::string& description) const {
        std::string out = "  " + left;
        size_t used = 2 + displayWidth(left);
        std::vector<std::string> lines = wrap(description, width_ - kColumn);
        if (lines.size() == 1 && lines[0].empty()) return out + '\n';
        if (used + 2 > kColumn) {
            out += '\n';
            used = 0;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            out += std::string(i == 0 ? kColumn - used : kColumn, ' ') + lines[i] + '\n';
        }
        return out;
    }

    size_t width_;
};

}  // namespace glow::cli
