// What the user reads when a table of the window is damaged: the offer to
// repair it, the progress dialog's words and the report of the repair.
#pragma once

#include <QString>

#include "dialog_provider.h"
#include "table_backend.h"

namespace app {

enum class TRepairedTable { rtTopics, rtBookmarks };

// %1 the table's file name.
inline constexpr char kDamagedTopicsText[] =
    "The knowledge base %1 is damaged and cannot be opened. This can happen when a program stops while "
    "writing to it, or after a disk error.";
inline constexpr char kDamagedBookmarksText[] =
    "The bookmark list %1 is damaged and cannot be opened. Your topics are not affected. This can happen when "
    "a program stops while writing to it, or after a disk error.";
inline constexpr char kRepairOfferText[] =
    "Repair mends it from what its records still hold. Before anything is changed, copies of its files are "
    "kept in the same folder, with \".bak\" added to their names.";
inline constexpr char kEngineReportedText[] = "What the database engine reported:";
inline constexpr char kRepairButton[] = "Repair";
inline constexpr char kCancelButton[] = "Cancel";

inline constexpr char kRepairingCaption[] = "Repairing";
inline constexpr char kRepairingText[] = "Repairing %1...";

inline constexpr char kRepairedText[] = "%1 has been repaired.";
inline constexpr char kDamageLeftText[] = "%1 has been repaired, but some damage is left.";
inline constexpr char kNothingToRepairText[] = "%1 needed no repair: its files are consistent.";
// %2 the reason.
inline constexpr char kRefusedText[] = "%1 could not be repaired, and nothing was changed.\n\nThe reason: %2";
inline constexpr char kStoppedText[] = "The repair of %1 stopped before it was done.\n\nThe reason: %2";
inline constexpr char kCopiesText[] = "The files as they were are kept as %1.";
inline constexpr char kChangesText[] = "What the repair changed:";
// %1 the number of changes not listed.
inline constexpr char kMoreChangesText[] = "... and %1 more; Show Details lists them all.";

// Headings of the full report.
inline constexpr char kProblemsFoundHeading[] = "Problems found:";
inline constexpr char kCopiesHeading[] = "Copies kept:";
inline constexpr char kChangesHeading[] = "Changed:";
inline constexpr char kProblemsLeftHeading[] = "Problems left:";

// Changes listed in the report box itself; the details hold them all.
inline constexpr int kChangesShown = 6;

// Buttons: Repair (0), Cancel (1).
ui::TMessageRequest RepairOffer(TRepairedTable table, const QString& fileName, const QString& engineMessage);

// The report box; for a refused repair an error.
ui::TMessageRequest RepairReportMessage(const QString& fileName, const TTableRepairReport& report);

// Whether the table can be opened after a repair that ended so.
bool ReopensAfter(const TTableRepairReport& report);

}  // namespace app
