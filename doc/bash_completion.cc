// Bash completion script generation.

#include "bash_completion.h"

#include <cctype>

namespace {

// Every byte that is not a letter or digit becomes an underscore, so "my-tool" gives "my_tool",
// which can stand inside a shell function name.
std::string identifier(const std::string &program) {
  std::string id;
  for (char c : program)
    id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

// Page keys go through help_option_name before the comparison, while name is compared as given, so
// it must already be in that form. The first match wins; without one the empty result makes
// value_branch produce no branch.
std::string placeholder_of(const page_description &page, const std::string &name) {
  for (const auto &[key, word] : page.placeholders)
    if (help_option_name(key) == name) return word;
  return std::string();
}

// The result points into page.choices, so page must outlive it unchanged. Null means the option
// has no fixed values.
const page_choices *choices_of(const page_description &page, const std::string &name) {
  for (const auto &[key, c] : page.choices)
    if (help_option_name(key) == name) return &c;
  return nullptr;
}

bool negation_refused(const page_description &page, const std::string &name) {
  for (const std::string &n : page.no_negation)
    if (help_option_name(n) == name) return true;
  return false;
}

// One pattern alternative of a case statement: "--name|-x".
std::string spellings(const option_fact &f) {
  std::string s = "--" + f.name;
  if (f.short_letter) {
    s += "|-";
    // A short letter such as "?" would be a wildcard in a case pattern; the backslash makes it
    // match only itself, as in "--help|-\?".
    if (!std::isalnum(static_cast<unsigned char>(f.short_letter))) s += '\\';
    s += f.short_letter;
  }
  return s;
}

const page_completion *completion_of(const page_description &page, const std::string &name) {
  for (const auto &[key, c] : page.completions)
    if (help_option_name(key) == name) return &c;
  return nullptr;
}

// A word quoted for the shell.
std::string quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The completion of an option's value, as one case branch, or empty.
std::string value_branch(const std::string &fn, const std::string &pattern,
                         const std::string &word, const page_choices *choices,
                         const page_completion *completion = nullptr) {
  std::string action;
  if (completion && completion->kind == "charsets") {
    action = fn + "_charsets \"$prefix\" \"$cur\"";
  } else if (completion) {
    action = fn + "_login_paths \"$prefix\" \"$cur\"";
  } else if (choices) {
    action = fn + "_words \"$prefix\" \"$cur\" \"" +
             std::string(choices->comma_list ? "," : "") + "\"";
    for (const std::string &v : choices->values) action += " '" + v + "'";
  } else if (word == "file") {
    action = fn + "_files \"$prefix\" \"$cur\" -f";
  } else if (word == "dir") {
    action = fn + "_files \"$prefix\" \"$cur\" -d";
  } else {
    return std::string();
  }
  return "        " + pattern + ") " + action + " ;;\n";
}

// The helpers of the page's @complete kinds.
std::string completion_helpers(const std::string &fn, const page_description &page,
                               const std::vector<std::string> &compiled_charsets) {
  std::string s;
  bool charsets = false, login_paths = false;
  for (const auto &[name, c] : page.completions) {
    if (c.kind == "charsets" && !charsets) {
      charsets = true;
      std::string names;
      for (const std::string &n : compiled_charsets) names += (names.empty() ? "" : " ") + n;
      s += fn + "_charsets()\n{\n"
           "    # $1: text before the value, $2: the value so far. The sets compiled\n"
           "    # in, and those the character-sets directory describes.\n"
           "    local dir=" + quoted(c.dir) + " i w\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        w=${COMP_WORDS[i]}\n"
           "        if [[ $w == --" + c.dir_option + "=* ]]; then\n"
           "            dir=${w#*=}\n"
           "        elif [[ $w == --" + c.dir_option + " ]]; then\n"
           "            [[ ${COMP_WORDS[i+1]-} == = ]] && i=$((i + 1))\n"
           "            dir=${COMP_WORDS[i+1]-}\n"
           "        fi\n"
           "    done\n"
           "    [[ $dir == \\~/* ]] && dir=$HOME/${dir#\\~/}\n"
           "    local names=(" + names + ")\n"
           "    if [[ -r $dir/Index.xml ]]; then\n"
           "        names+=($(sed -n 's/.*<charset name=\"\\([A-Za-z0-9_]*\\)\".*/\\1/p' \"$dir/Index.xml\"))\n"
           "    fi\n"
           "    " + fn + "_words \"$1\" \"$2\" \"\" $(printf '%s\\n' \"${names[@]}\" | sort -u)\n"
           "}\n\n";
    } else if (c.kind == "login-paths" && !login_paths) {
      login_paths = true;
      s += fn + "_login_paths()\n{\n"
           "    # $1: text before the value, $2: the value so far. The group names\n"
           "    # of the login-path file, from the nuvralogin beside the program (or\n"
           "    # on PATH); only the \"[name]\" lines are kept, never a value.\n"
           "    local self login names\n"
           "    self=$(type -P -- \"${COMP_WORDS[0]}\" 2>/dev/null)\n"
           "    login=${self%/*}/nuvralogin\n"
           "    [[ -n $self && -x $login ]] || login=$(type -P nuvralogin) || return 0\n"
           "    names=$(\"$login\" print --all 2>/dev/null </dev/null |\n"
           "            sed -n 's/^\\[\\([^]]*\\)\\]$/\\1/p')\n"
           "    local IFS=$'\\n'\n"
           "    " + fn + "_words \"$1\" \"$2\" \"\" $names\n"
           "}\n\n";
    }
  }
  return s;
}

}  // namespace

std::string render_bash_completion(const page_description &page,
                                   const std::vector<option_fact> &facts,
                                   const std::vector<std::string> &compiled_charsets) {
  const std::string fn = "_" + identifier(page.program);
  std::string words, first_words, separate, values, first_value_pattern;
  for (const option_fact &f : facts) {
    if (f.disabled) continue;
    words += " --" + f.name + (f.value == value_presence::required ? "=" : "");
    if (f.is_boolean && f.default_on && !negation_refused(page, f.name))
      words += " --skip-" + f.name;
    if (f.value == value_presence::required)
      separate += (separate.empty() ? "" : "|") + spellings(f);
    if (f.value != value_presence::none)
      values += value_branch(fn, spellings(f), placeholder_of(page, f.name),
                             choices_of(page, f.name), completion_of(page, f.name));
  }
  for (const page_first_option &o : page.first_options) {
    first_words += " --" + o.name + (o.placeholder.empty() ? "" : "=");
    if (o.placeholder.empty()) continue;
    first_value_pattern += (first_value_pattern.empty() ? "" : "|") + ("--" + o.name);
    values += value_branch(fn, "--" + o.name, o.placeholder, nullptr,
                           completion_of(page, o.name));
  }
  if (!words.empty()) words.erase(0, 1);
  if (!first_words.empty()) first_words.erase(0, 1);
  std::string no_value_first;
  for (const page_first_option &o : page.first_options)
    if (o.placeholder.empty())
      no_value_first += (no_value_first.empty() ? "" : "|") + ("--" + o.name);

  std::string s;
  s += "# bash completion for " + page.program +
       ", made from the program's option table and its page description;\n"
       "# edit those instead.\n\n";
  s += fn + "_files()\n{\n"
       "    # $1: text before the value, $2: the value so far, $3: -f or -d\n"
       "    local IFS=$'\\n' f\n"
       "    COMPREPLY=()\n"
       "    for f in $(compgen \"$3\" -- \"$2\"); do COMPREPLY+=(\"$1$f\"); done\n"
       "    compopt -o filenames 2>/dev/null\n"
       "    return 0\n}\n\n";
  s += fn + "_words()\n{\n"
       "    # $1: text before the value, $2: the value so far, $3: the list\n"
       "    # separator or empty, then the values; matched without regard to case\n"
       "    local prefix=$1 cur=$2 sep=$3 head= v\n"
       "    shift 3\n"
       "    if [[ -n $sep && $cur == *\"$sep\"* ]]; then\n"
       "        head=${cur%\"$sep\"*}$sep\n"
       "        cur=${cur##*\"$sep\"}\n"
       "    fi\n"
       "    COMPREPLY=()\n"
       "    for v in \"$@\"; do\n"
       "        [[ ${v,,} == \"${cur,,}\"* ]] && COMPREPLY+=(\"$prefix$head$v\")\n"
       "    done\n"
       "    [[ -n $sep ]] && compopt -o nospace 2>/dev/null\n"
       "    return 0\n}\n\n";
  s += completion_helpers(fn, page, compiled_charsets);
  s += fn + "_complete()\n{\n"
       "    local cur=${COMP_WORDS[COMP_CWORD]} opt= prefix= first=1 i=1\n"
       "    COMPREPLY=()\n"
       "    # With \"=\" among the word breaks (the default), \"--name=value\" "
       "arrives\n"
       "    # as the three words \"--name\", \"=\" and \"value\".\n"
       "    if [[ $cur == = ]]; then\n"
       "        opt=${COMP_WORDS[COMP_CWORD-1]}\n"
       "        cur=\n"
       "    elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then\n"
       "        opt=${COMP_WORDS[COMP_CWORD-2]}\n"
       "    elif [[ $cur == --*=* ]]; then\n"
       "        opt=${cur%%=*}\n"
       "        prefix=$opt=\n"
       "        cur=${cur#*=}\n";
  if (!separate.empty()) {
    s += "    elif ((COMP_CWORD > 1)); then\n"
         "        # An option that requires a value takes the next word.\n"
         "        case ${COMP_WORDS[COMP_CWORD-1]} in\n"
         "        " + separate + ") opt=${COMP_WORDS[COMP_CWORD-1]} ;;\n"
         "        esac\n";
  }
  s += "    fi\n"
       "    if [[ -n $opt ]]; then\n"
       "        case $opt in\n" + values +
       "        esac\n"
       "        return 0\n"
       "    fi\n";
  if (page.commands.empty()) {
    s += "    [[ $cur == -* ]] || return 0\n";
  } else {
    std::string commands;
    for (const std::string &c : page.commands) commands += (commands.empty() ? "" : " ") + c;
    s += "    if [[ $cur != -* ]]; then\n"
         "        # The first plain argument is the command.\n"
         "        local plain=0 j=1\n"
         "        while ((j < COMP_CWORD)); do\n"
         "            case ${COMP_WORDS[j]} in\n"
         "            =) j=$((j + 1)) ;;\n";
    if (!separate.empty())
      s += "            " + separate + ") [[ ${COMP_WORDS[j+1]-} == = ]] || j=$((j + 1)) ;;\n";
    s += "            -*) ;;\n"
         "            *) plain=1 ;;\n"
         "            esac\n"
         "            j=$((j + 1))\n"
         "        done\n"
         "        ((plain)) || COMPREPLY=($(compgen -W \"" + commands + "\" -- \"$cur\"))\n"
         "        return 0\n"
         "    fi\n";
  }
  s += "    local words=\"" + words + "\"\n";
  if (!first_words.empty()) {
    s += "    # The option-file options count only in front of all others.\n"
         "    while ((i < COMP_CWORD)); do\n"
         "        case ${COMP_WORDS[i]} in\n";
    if (!no_value_first.empty()) s += "        " + no_value_first + ") ;;\n";
    if (!first_value_pattern.empty()) {
      s += "        " + first_value_pattern +
           ")\n"
           "            if [[ ${COMP_WORDS[i+1]-} == = ]]; then\n"
           "                i=$((i + 2))\n"
           "            else\n"
           "                first=0\n"
           "                break\n"
           "            fi ;;\n"
           "        --*=*) [[ \" " + first_words + " \" == *\" ${COMP_WORDS[i]%%=*}= \"* ]] || { first=0; break; } ;;\n";
    }
    s += "        *) first=0; break ;;\n"
         "        esac\n"
         "        i=$((i + 1))\n"
         "    done\n"
         "    ((first)) && words=\"" + first_words + " $words\"\n";
  }
  s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
       "    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
       "    return 0\n}\n\n";
  s += "complete -F " + fn + "_complete " + page.program + "\n";
  return s;
}
