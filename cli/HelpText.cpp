#include "HelpText.h"

#include "CheckCommand.h"
#include "CliOptions.h"
#include "EditCommand.h"

std::string UsageText() {
    return R"(Usage: nimbo-hdr [--table | --json | --json-lines] [--stats] [--fields LIST] [--crlf] [-r] [-j N] FILE...
  or:  nimbo-hdr --diff [--json] [--fields LIST] [--crlf] [-r] [-j N] FILE1 FILE2 [FILE...]
  or:  nimbo-hdr --check [--data] [--json | --json-lines] [--crlf] [-r] [-j N] FILE...
  or:  nimbo-hdr --set FIELD=VALUE [--set FIELD=VALUE]... [--nifti] [-n] [--backup[=SUFFIX]] [-r] [-j N] FILE...
  or:  nimbo-hdr --fix [--data] [-n] [--backup[=SUFFIX]] [-r] [-j N] FILE...
  or:  nimbo-hdr --html [--radiological] [-r] [-j N] FILE...
  or:  nimbo-hdr [OPTION]... --files0-from=F
Show the 61 fields of Analyze 7.5 image headers (.hdr files), where headers differ, or what
in them makes other programs misread the image; change or repair fields in place. A NIfTI-1
file (.nii, or a pair header of 352 bytes or more) is read by its first 348 bytes, and a
gzip-compressed file (.hdr.gz, .nii.gz, or any file that starts as gzip data) as what it
holds; a NIfTI-2 header is read by --check and --fix, and shown with --nifti; the other
modes name it and do not read it.

By default each FILE is printed as the viewer's Copy to Clipboard text: the summary lines, an
empty line, then one tab-separated line per field: row number, name, byte offset, type, value
and note. That text is for people and for pasting: a value is written as it is, so a TAB or a
line break inside a text field looks like the start of another cell or row. Scripts read
--table or --json, which escape every value. A FILE of - is standard input, which may be
named once. On a terminal, control characters in the values are shown as ^X instead of being
sent to it.

Options:
)" + OptionsHelp() +
           R"(
Short options may be clustered (-rj4) and long ones abbreviated (--tab); "--" ends the
options, so that a FILE may begin with "-".

--set and --fix print one line per changed field, "PATH: FIELD: OLD -> NEW", and change
nothing else: every other byte stays as it was, a file longer than its header keeps the rest,
the image file is never opened for writing. Only a header whose byte order is known is edited;
standard input is refused. A compressed file (.nii.gz, .hdr.gz) is written anew as one gzip
member (level 6) of its whole content, keeping the gzip name and time. The new file is written
beside the old one as .nimbo-XXXXXXXXXX, with its owner, mode, ACL, extended attributes and
holes, synced, and renamed over it only if the file did not change meanwhile, so FILE is
always the whole old file or the whole new one; editors of one file take turns (flock), and
two names of one file are edited in the order given. A file that another process has open for
writing is refused (where the file system has leases). An interrupt removes the temporary
files in flight. A link is edited at its target; a file with several hard links is refused.
--dry-run refuses what the edit would refuse; a change to nothing is no change, and no
refusal.

Exit status: 0 when every file loaded as a header, 1 when any did not (each named on stderr
with why) or could not be read, 2 for a usage error or when output could not be written. With --diff, as diff(1):
0 when the files agree, 1 when some field differs, 2 for a usage error, fewer than two
headers, a file that could not be read or is not a header, or output that could not be
written. With --check and --html: 0 when no file has an error, 1 when any has or could not
be read, 2 as before. With --set and --fix: 0 when every file was written (or, with
--dry-run, would be), 1 when any could not be edited (named on stderr; the others go on), 2
as before.
)" + CheckRulesHelp() +
           FixRepairsHelp();
}
