#pragma once
// What the real follow-up and reset programs do first: connect to the store database, as any
// program of the store does, and read the period start. The stand-ins note the answer (or why
// they could not connect) in <Name>.db.log beside themselves, so a test can see whether they
// got in while the store was closed to its tills.
#include <string>

namespace kestrane::tools {

// "BEGIN_DATE=2005/01/01", or "ERROR <the driver's message>". The database is the settings'
// (KESTRANE_CONNECTIONS_FILE, else dbxconnections.ini beside the program), or KESTRANE_DATABASE
// when the close that started the program named it.
std::string readPeriodStart();

// Appends `line` to <folder of this program>/<logName>.
void noteBesideProgram(const std::string& logName, const std::string& line);

}  // namespace kestrane::tools
