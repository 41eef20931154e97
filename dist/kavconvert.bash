# bash completion for kavconvert: commands, options, the values of the options (`--prefix DIR` and
# `--prefix=DIR` alike), and the names of the projects registered in the prefix (asked of
# `kavconvert list`, which reads the registry as the converter does), also names with blanks typed
# escaped (Anlage\ N) or in quotes ("Anlage N).

# Sets REPLY to the word as the program receives it: the shell's quotes and backslashes removed,
# an unclosed quote (as while typing) running to the end. Sets _kavconvert_quote to that unclosed
# quote (or to nothing) and _kavconvert_open to where in REPLY its text begins.
_kavconvert_dequote() {
  local word=$1 c i
  REPLY= _kavconvert_quote= _kavconvert_open=0
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $_kavconvert_quote == "'" ]]; then
      if [[ $c == "'" ]]; then _kavconvert_quote=; else REPLY+=$c; fi
    elif [[ $c == '\' ]]; then
      ((i++))
      # Inside double quotes a backslash escapes only these; before anything else it stays.
      [[ $_kavconvert_quote == '"' && ${word:i:1} != [\$\`\"\\] ]] && REPLY+='\'
      REPLY+=${word:i:1}
    elif [[ $c == '"' ]]; then
      if [[ $_kavconvert_quote ]]; then
        _kavconvert_quote=
      else
        _kavconvert_quote='"' _kavconvert_open=${#REPLY}
      fi
    elif [[ $c == "'" && -z $_kavconvert_quote ]]; then
      _kavconvert_quote="'" _kavconvert_open=${#REPLY}
    else
      REPLY+=$c
    fi
  done
}

# Bash splits words at the characters of COMP_WORDBREAKS, so `--prefix=DIR` reaches the function
# as three words `--prefix`, `=`, `DIR`. Joins them again into `words` (and the current word's
# index `cword`) wherever no blank stands between them on the line, so that they are seen as the
# program sees them. `glued` is what the current word has before the part bash completes.
_kavconvert_join_words() {
  words=() cword=0 glued=
  local line=${COMP_LINE-} i word blank
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    blank=${line%%[![:blank:]]*}
    line=${line#"$blank"}
    line=${line#"$word"}
    if ((i > 0)) && [[ -z $blank && ($word == [=:] || ${words[-1]} == *[=:]) ]]; then
      ((i == COMP_CWORD)) && glued=${words[-1]}
      words[-1]+=$word
    else
      ((i == COMP_CWORD)) && glued=
      words+=("$word")
    fi
  done
  cword=$((${#words[@]} - 1))
  # Right after the `=` readline completes an empty word.
  [[ $word == [=:] ]] && glued=${words[cword]}
}

# Sets `value` to the current word without quotes, `quote` to the quote it leaves open, and `skip`
# to how many of the value's characters stand before the text that readline replaces: the part
# that bash split off, or everything up to an open quote, after which readline completes.
_kavconvert_replaced() {
  _kavconvert_dequote "$glued"
  skip=${#REPLY}
  _kavconvert_dequote "$cur"
  value=$REPLY quote=$_kavconvert_quote
  [[ $quote ]] && ((_kavconvert_open > skip)) && skip=$_kavconvert_open
}

# Adds to COMPREPLY each name read from standard input that starts with the current word, quoted
# the way that word is typed: escaped with backslashes, or inside the quote that it opened (which
# readline closes).
_kavconvert_reply_names() {
  local value quote skip name
  _kavconvert_replaced
  while IFS= read -r name; do
    [[ $name == "$value"* ]] || continue
    name=${name:skip}
    case $quote in
      "'") name=${name//\'/\'\\\'\'} ;;
      '"') name=${name//\\/\\\\} name=${name//\"/\\\"} name=${name//\$/\\\$} name=${name//\`/\\\`} ;;
      *) printf -v name '%q' "$name" ;;
    esac
    COMPREPLY+=("$name")
  done
}

# Completes the current word (OPTION=DIR, or DIR after the option) with the folders that start
# with its DIR; readline quotes them.
_kavconvert_reply_folders() {
  local option=$1 value quote skip dir slash=
  _kavconvert_replaced
  compopt -o filenames 2>/dev/null
  # Where bash did not split the option off, readline cannot tell a folder by its name.
  ((skip < ${#option})) && slash=/ && compopt -o nospace 2>/dev/null
  while IFS= read -r dir; do
    dir=$option$dir$slash
    COMPREPLY+=("${dir:skip}")
  done < <(compgen -d -- "${value#"$option"}")
}

_kavconvert() {
  local words cword glued
  _kavconvert_join_words
  local cur=${words[cword]} prev=
  ((cword > 0)) && prev=${words[cword - 1]}
  local program=${words[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  type -P -- "$program" >/dev/null || program=kavconvert
  COMPREPLY=()

  # The prefix and the command given so far, and how many words follow the command.
  local prefix=() command= operands=0 dashes= i word
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -z $dashes && $word == -* ]]; then
      case $word in
        --) dashes=1 ;;
        --prefix)
          ((i++))
          _kavconvert_dequote "${words[i]}"
          prefix=(--prefix "${REPLY/#\~\//$HOME/}")
          ;;
        --prefix=*)
          _kavconvert_dequote "${word#--prefix=}"
          prefix=(--prefix "${REPLY/#\~\//$HOME/}")
          ;;
        --server-name | --server-path | --client-name | --client-path) ((i++)) ;;
      esac
    elif [[ -z $command ]]; then
      command=$word
      [[ -n $dashes ]] && command=NAME
    else
      ((operands++))
    fi
  done

  if [[ -z $dashes ]]; then
    case $prev in
      --prefix | --server-path | --client-path)
        _kavconvert_reply_folders ""
        return
        ;;
      --server-name | --client-name) return ;;
    esac
    case $cur in
      --prefix=* | --server-path=* | --client-path=*)
        _kavconvert_reply_folders "${cur%%=*}="
        return
        ;;
      --server-name=* | --client-name=*) return ;;
      -*)
        local options="--prefix --help -h --version --"
        [[ $command == convert ]] &&
          options+=" --server-name --server-path --client-name --client-path --yes --dry-run --json"
        [[ $command == import ]] && options+=" --json"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
        ;;
    esac
  fi

  case $command in
    "")
      [[ -z $dashes ]] &&
        mapfile -t COMPREPLY < <(compgen -W "convert register unregister host list demo import" -- "$cur")
      _kavconvert_reply_names < <("$program" "${prefix[@]}" list 2>/dev/null)
      ;;
    convert | host)
      ((operands == 0)) &&
        _kavconvert_reply_names < <("$program" "${prefix[@]}" list 2>/dev/null)
      ;;
    import)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}

complete -F _kavconvert kavconvert
