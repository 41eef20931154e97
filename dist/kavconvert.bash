# bash completion for kavconvert: commands, options, and the names of the projects registered in
# the prefix (asked of `kavconvert list`, which reads the registry as the converter does).

_kavconvert_projects() {
  local program=$1 cur=$2
  shift 2
  local name
  while IFS= read -r name; do
    [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <("$program" "$@" list 2>/dev/null)
}

_kavconvert() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]}
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  type -P -- "$program" >/dev/null || program=kavconvert
  COMPREPLY=()

  # The prefix and the command given so far, and how many words follow the command.
  local prefix=() command= operands=0 dashes= i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $dashes && $word == -* ]]; then
      case $word in
        --) dashes=1 ;;
        --prefix) prefix=(--prefix "${COMP_WORDS[i + 1]/#\~\//$HOME/}"); ((i++)) ;;
        --prefix=*) prefix=("${word/#--prefix=\~\//--prefix=$HOME/}") ;;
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
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
      --server-name | --client-name) return ;;
    esac
    if [[ $cur == -* ]]; then
      local options="--prefix --help -h --version --"
      [[ $command == convert ]] &&
        options+=" --server-name --server-path --client-name --client-path --yes --dry-run --json"
      [[ $command == import ]] && options+=" --json"
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      return
    fi
  fi

  case $command in
    "")
      [[ -z $dashes ]] &&
        mapfile -t COMPREPLY < <(compgen -W "convert register unregister host list demo import" -- "$cur")
      _kavconvert_projects "$program" "$cur" "${prefix[@]}"
      ;;
    convert | host)
      ((operands == 0)) && _kavconvert_projects "$program" "$cur" "${prefix[@]}"
      ;;
    import)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}

complete -F _kavconvert kavconvert
