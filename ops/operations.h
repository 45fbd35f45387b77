// The operations on a site, one API under glowctl, the service and
// glowdesk's forms. Each operation takes its caller, checks that the caller
// may run it, loads what it needs under the data folder's locks, runs the
// logic glowdesk runs (the store, the program tree's and the area editor's
// checks, the transfers, the parameter blocks), records the log entry (a
// change of the registry or of a sign's programs here; an operation on a
// controller records its own entries in the logic it runs) and returns a
// typed result with the desktop's message.
//
// Operations write nothing to any stream and keep no state of their own
// between calls beyond the site's: they may run on any thread, several at
// once (the service runs them from a thread pool and its event loop);
// a sign's programs and the registry files are each changed under their
// own lock. The long ones take a Work: a progress sink and a stop flag.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/content/area_content.h"
#include "core/device/maintenance.h"
#include "core/oplog/log_query.h"
#include "ops/access.h"
#include "ops/outcome.h"
#include "ops/progress.h"
#include "ops/values.h"
#include "core/site/site_registry.h"

namespace glow::ops {

class Site;

class Operations {
public:
    explicit Operations(Site& site) : site_(site) {}
    Site& site() { return site_; }

    // ------------------------------------------------------------ registry
    // The registry's verdict is the value (the dialogs read it as they did);
    // its message is the outcome's. A table that is full, or an edit that
    // left nothing to do, is Refused with a message saying so.

    Result<std::vector<ServerInfo>> servers(const Caller& caller);
    Result<std::vector<ZoneInfo>> zones(const Caller& caller);
    Result<std::vector<DeviceInfo>> devices(const Caller& caller);

    Result<SiteOutcome> addServer(const Caller& caller, const ServerInput& input);
    // By name: the fields given change, the rest stay.
    Result<SiteOutcome> changeServer(const Caller& caller, const QString& name,
                                     const ServerFields& fields);
    // By table entry, with every field (the dialog's).
    Result<SiteOutcome> changeServer(const Caller& caller, int index, const ServerInput& input);
    Result<SiteOutcome> deleteServer(const Caller& caller, const QString& name);
    Result<SiteOutcome> deleteServer(const Caller& caller, int index);
    // Sections 服务器0..11 written with these settings (taken at the next start).
    Result<SiteOutcome> batchAddServers(const Caller& caller, const ServerInput& input);

    Result<SiteOutcome> addZone(const Caller& caller, const ZoneInput& input);
    // A zone that must exist (NotFound otherwise).
    Result<SiteOutcome> changeZone(const Caller& caller, int number, const QString& name);
    Result<SiteOutcome> deleteZone(const Caller& caller, int number);
    // The zone dialog's: the entry of input.number, when a grid row shows a zone.
    Result<SiteOutcome> changeZone(const Caller& caller, const ZoneInput& input, bool rowShowsZone);
    Result<SiteOutcome> deleteZone(const Caller& caller, const ZoneInput& input, bool rowShowsZone);

    // By fields: Invalid when what a device needs is missing (a name, zone,
    // crossing, transport and link; an address for its transport; both
    // sides of a planned size).
    Result<SiteOutcome> addDevice(const Caller& caller, const DeviceFields& fields);
    Result<SiteOutcome> changeDevice(const Caller& caller, const QString& name,
                                     const DeviceFields& fields);
    Result<SiteOutcome> deleteDevice(const Caller& caller, const QString& name);
    // The device dialog's: every field as typed; by table entry.
    Result<SiteOutcome> addDevice(const Caller& caller, const DeviceInput& input);
    Result<SiteOutcome> changeDevice(const Caller& caller, int index, const DeviceInput& input);
    Result<SiteOutcome> deleteDevice(const Caller& caller, int index);

    // ------------------------------------------------------------ signs and programs

    // Every registered sign with its online state and screen size.
    Result<std::vector<SignInfo>> signs(const Caller& caller);
    Result<SignPrograms> programs(const Caller& caller, const SignId& sign);

    // The new program's slot.
    Result<int> addProgram(const Caller& caller, const SignId& sign);
    Result<Nothing> deleteProgram(const Caller& caller, const SignId& sign, int program);
    // The program's new slot (one up, -1, or down, +1).
    Result<int> moveProgram(const Caller& caller, const SignId& sign, int program, int step);
    // The flags after the change; with nothing to change, the flags as they are.
    Result<ProgramFlags> programFlags(const Caller& caller, const SignId& sign, int program,
                                      const FlagChange& change = {});
    // "新建": every program, preview and set.dat of the sign gone.
    Result<Nothing> newTable(const Caller& caller, const SignId& sign);
    // "粘贴": the programs of `from` over those of `to`.
    Result<Nothing> copyPrograms(const Caller& caller, const SignId& from, const SignId& to);
    // Program list files: the path written (".dat" appended unless it has it).
    Result<QString> saveListFile(const Caller& caller, const SignId& sign, const QString& path);
    Result<Nothing> openListFile(const Caller& caller, const SignId& sign, const QString& path);

    // The new area's slot; it covers the whole screen.
    Result<int> addArea(const Caller& caller, const SignId& sign, int program);
    Result<Nothing> deleteArea(const Caller& caller, const SignId& sign, int program, int area);
    // The area page: the rectangle (refused as a whole when it leaves the
    // screen), then effect, speed and run mode, then the dwell.
    Result<AreaPlacement> setArea(const Caller& caller, const SignId& sign, int program, int area,
                                  const PlacementChange& change);
    // The alignment and fill buttons (kAlignLeft .. kFillScreen).
    Result<AreaPlacement> alignArea(const Caller& caller, const SignId& sign, int program, int area,
                                    int where);

    // ------------------------------------------------------------ content
    // The area's description (describeArea) after the write.

    Result<QJsonObject> area(const Caller& caller, const SignId& sign, int program, int area);
    Result<QJsonObject> setAreaText(const Caller& caller, const SignId& sign, int program, int area,
                                    const TextContent& text);
    // The picture the text would make, with the same checks; nothing stored.
    Result<QImage> previewAreaText(const Caller& caller, const SignId& sign, int program, int area,
                                   const TextContent& text);
    // `bmp` holds a BMP file's bytes; `name` stands for it in the messages.
    Result<QJsonObject> setAreaPicture(const Caller& caller, const SignId& sign, int program,
                                       int area, const QByteArray& bmp, const QString& name);
    // The clock's markup and its preview text at `moment`; stored unless `dryRun`.
    Result<ClockArea> setAreaClock(const Caller& caller, const SignId& sign, int program, int area,
                                   const ClockContent& clock, const QDateTime& moment,
                                   bool dryRun = false);
    // The area editor's save: the area as the editor made it, its preview and
    // (a dot-matrix area) its rich text, written as one change.
    Result<Nothing> saveArea(const Caller& caller, const AreaPlace& place, const AreaRecord& record,
                             const QImage& picture, const QByteArray& richText);
    // The area's picture as the preview draws it.
    Result<QImage> renderArea(const Caller& caller, const SignId& sign, int program, int area);
    // The program played: one moment as a PNG, or a stretch as a GIF.
    Result<PreviewPicture> previewPng(const Caller& caller, const SignId& sign, int program,
                                      long atMs);
    Result<PreviewPicture> previewGif(const Caller& caller, const SignId& sign, int program,
                                      long durationMs);

    // ------------------------------------------------------------ transfers

    // The sign's display parameters (screen size) and program directory read
    // from its controller into set.dat, as a monitor does when it comes online.
    Result<RefreshSummary> refresh(const Caller& caller, const SignId& sign);
    // Busy, with the desktop's message, while a transfer (of this or another
    // program) holds the sign; Ok when none does. A transfer started next
    // may still find it busy: it says so itself.
    Result<Nothing> transferFree(const Caller& caller, const SignId& sign);
    // The sign's programs and directory to its controller; with `verify`
    // read back and compared.
    Result<SendSummary> send(const Caller& caller, const SignId& sign, bool verify,
                             const Work& work = {});
    // The controller's programs into the sign's store.
    Result<FetchSummary> fetch(const Caller& caller, const SignId& sign, const Work& work = {});
    // `source`'s programs (or its program `program` alone, without the
    // directory) to `targets`, repeating for the signs that failed, up to
    // `cycles` cycles. The repeat captions reach the progress sink.
    Result<GroupSummary> groupSend(const Caller& caller, const SignId& source,
                                   const std::vector<SignId>& targets, int cycles,
                                   std::optional<int> program = std::nullopt,
                                   const Work& work = {});

    // ------------------------------------------------------------ controller

    Result<ControllerClock> clock(const Caller& caller, const SignId& sign);
    // Clock set, format, factory reset, restart (and clock read). `shown`
    // gets the outcome as soon as the exchange ended, before the link drop.
    Result<MaintenanceOutcome> maintenance(
        const Caller& caller, const SignId& sign, MaintenanceCommand command,
        const std::function<void(const MaintenanceOutcome&)>& shown = {});
    // Whether the desktop asks before the command (the command line wants
    // its consent given).
    static bool asksFirst(MaintenanceCommand command);

    static std::vector<BlockInfo> blocks();
    Result<QJsonObject> readBlock(const Caller& caller, const SignId& sign, const QString& block);
    // Every field of the block must be given. A new screen size in
    // "display" makes the sign's areas cover the new screen.
    Result<Nothing> writeBlock(const Caller& caller, const SignId& sign, const QString& block,
                               const QJsonObject& json);
    // The same by command code on the block's bytes, as the parameter
    // dialog's pages encode them (values its JSON would refuse included).
    Result<std::vector<uint8_t>> readBlockBytes(const Caller& caller, const SignId& sign,
                                                uint8_t code);
    // `known`: the block as the caller last read or wrote it, named in the
    // log entry (none: it is read from the controller first). A store that
    // could not follow a new screen size is the value's message; the write
    // itself went through.
    Result<BlockWritten> writeBlockBytes(
        const Caller& caller, const SignId& sign, uint8_t code, std::span<const uint8_t> bytes,
        std::optional<std::span<const uint8_t>> known = std::nullopt);

    Result<FirmwareSummary> uploadFirmware(const Caller& caller, const SignId& sign,
                                           const QString& path, bool enable, const Work& work = {});
    // The firmware uploaded last (and verified) taken into use; the
    // controller restarts into it.
    Result<Nothing> enableFirmware(const Caller& caller, const SignId& sign);
    Result<std::vector<FontInfo>> fonts(const Caller& caller, const SignId& sign);
    Result<FontSummary> uploadFont(const Caller& caller, const SignId& sign, const FontFile& font,
                                   const Work& work = {});
    // Font files named like 宋体英文64 from a folder, in the order given.
    Result<FontSummary> uploadFontBatch(const Caller& caller, const SignId& sign,
                                        const QString& folder, const QStringList& lines,
                                        const Work& work = {});

    // ------------------------------------------------------------ local network

    Result<std::vector<Adapter>> lanAdapters(const Caller& caller);
    // `adapter`: its number or its system name.
    Result<std::vector<FoundController>> lanSearch(const Caller& caller, const QString& adapter);
    Result<Nothing> lanSet(const Caller& caller, const QString& adapter,
                           const NetworkSetting& setting);

    // ------------------------------------------------------------ the log

    // Newest first; `limit` 0: everything the filter selects.
    Result<LogListing> log(const Caller& caller, const oplog::LogFilter& filter, int limit);
    // The day of each sign (or of `sign` alone): the registered signs and
    // those the log knows that day.
    Result<std::vector<DayAvailability>> availability(const Caller& caller,
                                                      const std::optional<QString>& sign,
                                                      const QDate& day);

private:
    Site& site_;
};

}  // namespace glow::ops
