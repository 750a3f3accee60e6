// The bash completion of qf7320, written from the table of commands: the commands, each
// command's options, the words a command's arguments take, and for --port the serial devices
// present. Everything but the devices is fixed when the script is written, so a Tab runs no
// program.

#include "cli/help.h"
#include "client/endpoint.h"
#include "client/parameters.h"
#include "platform/text.h"

#include <algorithm>
#include <set>

namespace cli {

namespace {

// An option's names as typed: -p, --port.
std::vector<std::string> typedNames(const Option& option) {
    std::vector<std::string> words;
    // optionWord() turns each bare name into the form typed on the command line.
    for (const std::string_view name : option.names)
        words.push_back(optionWord(name));
    return words;
}

// The names are joined with spaces, the form a compgen -W word list takes.
std::string optionWords(const std::vector<Option>& options) {
    std::vector<std::string> words;
    for (const Option& option : options)
        for (std::string& word : typedNames(option))
            words.push_back(std::move(word));
    return platform::join(words, " ");
}

std::string names(const Option& option) {
    // The names are joined with |, so the result serves as a bash case pattern and as the key that
    // finds an option already seen.
    return platform::join(typedNames(option), "|");
}

// What the shell offers for an option's value, from what the value is.
std::string valueCompletion(const Option& option) {
    // An option with no names gets an empty name, so it matches neither the port nor the baud
    // test.
    const std::string name =
        option.names.empty() ? std::string() : std::string(option.names.back());
    const std::string value = option.valueName.str();
    // Port and baud are recognised by the option's last name. Other options are recognised by the
    // name of their value: DIR offers directories, while FILE... and OUT offer files.
    if (name == kPortOption.back())
        return "_qf7320_offer \"$(_qf7320_devices)\"";
    if (name == kBaudOption.back())
        return platform::format("_qf7320_offer '%1'", {client::baudListText()});
    if (value == "DIR")
        return "_qf7320_files -d";
    if (value.starts_with("FILE") || value == "OUT")
        return "_qf7320_files -f";
    return ":"; // a number, a time, a list: nothing to offer
}

// What the shell offers for a word of a command's synopsis ("[scale|offset|all]", "NAME",
// "COMn", "DEVICE", "FILE").
std::string argumentCompletion(std::string word, const std::vector<std::string>& parameters) {
    // Brackets are stripped first, so "[scale|offset|all]" becomes "scale|offset|all" and offers
    // 'scale offset all'. A word matching nothing gives an empty string, and no case is written
    // for its position.
    std::erase_if(word, [](char c) { return c == '[' || c == ']'; });
    if (word.find('|') != std::string::npos)
        return platform::format("_qf7320_offer '%1'",
                                {platform::join(platform::split(word, '|'), " ")});
    if (word == "NAME")
        return platform::format("_qf7320_offer '%1'", {platform::join(parameters, " ")});
    if (word == "COMn")
        return "_qf7320_offer \"$(printf 'COM%s ' {1..16})\"";
    if (word == "DEVICE")
        return "_qf7320_offer \"$(_qf7320_devices)\"";
    if (word.starts_with("FILE"))
        return "_qf7320_files -f";
    return {};
}

} // namespace

std::string bashCompletion(Verbs verbs) {
    // The common options as they apply without any command, plus the version option, form what is
    // offered before a command is typed.
    std::vector<Option> common = commonOptions(verbs, nullptr);
    common.push_back(versionOption());
    std::vector<std::string> commands;
    for (const Verb& verb : verbs)
        commands.emplace_back(verb.name);
    const std::string verbNames = platform::join(commands, " ");
    // "help" joins the list of commands after verbNames has been taken from it, so "help" is
    // offered as a command but not as an argument of help.
    commands.push_back("help");

    // Every option that takes a value, each once, with what its value completes to.
    std::vector<Option> valued;
    std::set<std::string> seen;
    std::vector<Option> every = common;
    for (const Verb& verb : verbs)
        every.insert(every.end(), verb.options.begin(), verb.options.end());
    for (const Option& option : every)
        if (!option.valueName.empty() && seen.insert(names(option)).second)
            valued.push_back(option);

    std::string text =
        "# bash completion for qf7320, written by qf7320 --completion from its table of "
        "commands.\n"
        "# It completes the Linux program: the Windows build (qf7320.exe) has no link, bridge, "
        "plot or poll --mqtt.\n\n"
        "# The serial devices present, then the ports the window knows.\n"
        "_qf7320_devices() {\n"
        "    local device\n"
        "    for device in /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm* "
        "/dev/serial/by-id/*; do\n"
        "        [[ -e $device ]] && printf '%s ' \"$device\"\n"
        "    done\n"
        "    printf 'COM%s ' {1..16}\n"
        "}\n\n"
        "_qf7320_offer() {\n"
        "    local IFS=$' \\t\\n'\n"
        "    COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
        "}\n\n"
        "_qf7320_files() {\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    local IFS=$'\\n'\n"
        "    COMPREPLY=($(compgen \"$1\" -- \"$cur\"))\n"
        "}\n\n"
        "_qf7320() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    COMPREPLY=()\n\n"
        "    # The command, and how many of its arguments come before the word completed; a\n"
        "    # word after an option that takes a value is that value.\n"
        "    local valued=' ";
    // The list is padded with spaces on both sides, so the bash test *" $word "* matches whole
    // option names only, and that loop skips the option's value word.
    text += optionWords(valued);
    text += " '\n"
            "    local command='' arguments=0 i word\n"
            "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "        word=${COMP_WORDS[i]}\n"
            "        if [[ $word == -* ]]; then\n"
            "            [[ $valued == *\" $word \"* ]] && ((i++))\n"
            "        elif [[ -z $command ]]; then\n"
            "            command=$word\n"
            "        else\n"
            "            ((arguments++))\n"
            "        fi\n"
            "    done\n\n"
            "    case $prev in\n";
    // Options whose values complete alike share a case, in the order first met.
    std::vector<std::string> offers;
    std::vector<std::vector<std::string>> optionsOffering;
    for (const Option& option : valued) {
        const std::string offer = valueCompletion(option);
        // `at` is the index of an identical offer already grouped, or offers.size() when the offer
        // is new.
        const auto at = std::find(offers.begin(), offers.end(), offer) - offers.begin();
        if (at == static_cast<std::ptrdiff_t>(offers.size())) {
            offers.push_back(offer);
            optionsOffering.emplace_back();
        }
        optionsOffering[static_cast<std::size_t>(at)].push_back(names(option));
    }
    // Each group becomes a case arm on $prev that returns at once. A word after a valued option is
    // therefore completed only as that option's value, never as an option or an argument.
    for (std::size_t i = 0; i < offers.size(); ++i)
        text += platform::format("    %1)\n        %2\n        return\n        ;;\n",
                                 {platform::join(optionsOffering[i], "|"), offers[i]});
    text += "    esac\n\n"
            "    if [[ $cur == -* ]]; then\n"
            "        case $command in\n";
    for (const Verb& verb : verbs) {
        std::vector<Option> options = verb.options;
        // Each command offers its own options and then the common options as they apply to that
        // command.
        for (Option& option : commonOptions(verbs, &verb))
            options.push_back(std::move(option));
        text += platform::format("        %1) _qf7320_offer '%2' ;;\n",
                                 {verb.name, optionWords(options)});
    }
    // The *) arm covers the case where no command has been typed yet, or a word is not a known
    // command: only the common options are offered.
    text += platform::format("        *) _qf7320_offer '%1' ;;\n"
                             "        esac\n"
                             "        return\n"
                             "    fi\n\n"
                             "    case $command in\n"
                             "    '') _qf7320_offer '%2' ;;\n"
                             "    help) ((arguments == 0)) && _qf7320_offer '%3' ;;\n",
                             {optionWords(common), platform::join(commands, " "), verbNames});
    std::vector<std::string> parameters;
    for (const client::Parameter& parameter : client::calibrationParameters())
        parameters.emplace_back(parameter.name);
    for (const Verb& verb : verbs) {
        std::string cases;
        // Position i of a synopsis word matches $arguments, the count of positional words before
        // the cursor. With the synopsis "NAME FILE", NAME is case 0 and FILE is case 1.
        const std::vector<std::string> words = platform::split(verb.arguments, ' ', true);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string offer = argumentCompletion(words[i], parameters);
            if (!offer.empty())
                cases += platform::format("        %1) %2 ;;\n", {i, offer});
        }
        // A command with no argument to complete gets no arm, and bash offers nothing there.
        if (!cases.empty())
            text += platform::format("    %1)\n        case $arguments in\n%2        esac\n"
                                     "        ;;\n",
                                     {verb.name, cases});
    }
    text += "    esac\n"
            "}\n\n"
            "complete -F _qf7320 qf7320";
    return text;
}

} // namespace cli
