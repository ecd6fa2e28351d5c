#!/usr/bin/env bash
# Writes the bash completion of quorvane-render from the options its --help
# lists, so that the completion always offers what the parser takes.
# Usage: make_completion.sh QUORVANE-RENDER OUTPUT
# An option's values are completed by the name --help gives them: a name
# with .png offers PNG files and folders, one with .mp4 MP4 files and
# folders, DIR folders; any other (numbers, views) offers nothing.
set -euo pipefail
render=$1
output=$2

help=$("$render" --help)
options=()
png=() mp4=() dirs=() other=()
while read -r name value _; do
  [[ $name == -* ]] || continue
  options+=("$name")
  [[ $value =~ ^[A-Z] ]] || continue
  case $value in
    *.png*) png+=("$name") ;;
    *.mp4*) mp4+=("$name") ;;
    DIR) dirs+=("$name") ;;
    *) other+=("$name") ;;
  esac
done < <(grep -E '^  -' <<<"$help")
[ ${#options[@]} -gt 0 ] || { echo "make_completion.sh: no options in $render --help" >&2; exit 1; }

# "a|b|c" for a case pattern; a pattern that never matches when empty.
alternatives() { local IFS='|'; [ $# -gt 0 ] && echo "$*" || echo "-no-option-"; }

cat >"$output.new" <<END
# bash completion for quorvane-render, made from its --help by
# packaging/make_completion.sh.
_quorvane_render() {
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=
    (( COMP_CWORD > 0 )) && prev=\${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case \$prev in
        $(alternatives "${png[@]}"))
            compopt -o filenames 2>/dev/null
            COMPREPLY=(\$(compgen -f -X '!*.[pP][nN][gG]' -- "\$cur") \$(compgen -d -- "\$cur"))
            return ;;
        $(alternatives "${mp4[@]}"))
            compopt -o filenames 2>/dev/null
            COMPREPLY=(\$(compgen -f -X '!*.mp4' -- "\$cur") \$(compgen -d -S / -- "\$cur"))
            return ;;
        $(alternatives "${dirs[@]}"))
            compopt -o filenames 2>/dev/null
            COMPREPLY=(\$(compgen -d -- "\$cur"))
            return ;;
        $(alternatives "${other[@]}"))
            return ;;
    esac
    COMPREPLY=(\$(compgen -W "${options[*]}" -- "\$cur"))
}
complete -F _quorvane_render quorvane-render
END
mv "$output.new" "$output"
