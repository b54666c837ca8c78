// The help texts as the installer prints them.
#pragma once

#include <string>

namespace usagetexts {

// Each line ends in "\r\n", as the installer prints it, so a test that compares printed help has
// to match these endings byte for byte.
const std::string header =
    "Usage:\r\n    <installation_file> {<option>}\r\nwhere option (case-insensitive) is one of the following:\r\n";
// Each option ends with an empty line ("\r\n\r\n"), and a description that wraps goes on in lines
// indented by nine spaces.
const std::string basic =
    "    -help - prints this help and exit.\r\n\r\n"
    "    -configFile - specifies path to a installation configuration file.\r\n\r\n"
    "    -gui=0/1 - specifies if a Graphic User Interface will be used or a command\r\n"
    "         line one. (default is 1 - use GUI)\r\n\r\n"
    "    -debug=<level> - specifies level of debug logging by installer. (defaults\r\n"
    "         to 0, and assumes value of 1 if argument is provided with no value\r\n\r\n"
    "    -auto - specifies if the installation will be automatic and forces -quiet\r\n\r\n"
    "    -quiet=0/1 - specifies whether the automatic installation will be quiet.\r\n"
    "         (defaults to 1, when -auto is present, 0 otherwise)\r\n\r\n"
    "    -backup=0/1 - specifies whether the installer will perform backup on\r\n"
    "         previous installations (defaults to 1)\r\n\r\n";
// inEveryHelp below is cut from this text, from "    -log=" to its end, so those three options
// must stay last and keep that exact spelling with its four leading spaces. Without that match,
// find returns npos and substr throws std::out_of_range. This constant must also stay declared
// above inEveryHelp, because namespace-scope constants in one file are initialized in declaration
// order.
const std::string advanced =
    "    -bin=<filename> - binary image containing compressed installation data\r\n"
    "         to be used for the current installation run.\r\n\r\n"
    "    -binaryOffset=<offset> - offset in bytes of the binary image - to be\r\n"
    "         used with packed installation executables.\r\n\r\n"
    "    -log=<filename> or -uninstall=<filename> - filename of an install log\r\n"
    "         to be used for performing uninstallation - no uninstallApp required\r\n\r\n"
    "    -uninstallApp=<name_of_application> - name of an application to be\r\n"
    "         uninstalled by the installer\r\n\r\n"
    "    -ignoreErrors=0/1 - the installation process will ignore errors during\r\n"
    "         installation and behave as if the process completed successfully\r\n\r\n";

// The advanced texts that every help shows: the program is also the
// product's uninstaller, and it advises -ignoreErrors after a console
// installation.
const std::string inEveryHelp = advanced.substr(advanced.find("    -log="));

}  // namespace usagetexts
