#!/usr/bin/env zsh
# Types command lines into one interactive zsh in a pseudo-terminal and presses Tab after each.
# Prints, for each line, the matches that zsh's completion system offers, one per line, and then
# a line "--". With "run" first, prints instead each line as it stands after Tab, and then runs
# it with Enter, and waits for it to end before the next.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR [run] LINE...
emulate -L zsh
zmodload zsh/zpty || exit 1
local dir=$1 mode=offer
shift
if [[ $1 == run ]]; then
  mode=run
  shift
fi
local out=$(mktemp) done=$(mktemp -u) ran=$(mktemp -u)
# Waits for the file $1 to appear, for at most a minute: a safety net, not a guess.
await() {
  local i
  for i in {1..1200}; do
    [[ -e $1 ]] && return 0
    sleep 0.05
  done
  return 1
}
zpty -b shell 'zsh -f -i'
# Each match that a completion function adds is written to $out; then the marker file appears,
# holding the line as it stands; after a line has run, the other one.
zpty -w shell "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a __m; builtin compadd -O __m \"\$@\"; print -rl -- \$__m >> ${(q)out}; builtin compadd \"\$@\"; }"
zpty -w shell "__done() { print -r -- \"\$BUFFER\" > ${(q)done}; }; zle -N __done; bindkey '^X' __done"
zpty -w shell "precmd() { [[ -e ${(q)done} ]] && : > ${(q)ran}; }"
local line result=0
for line in "$@"; do
  : > $out
  zpty -w -n shell "$line"$'\t\x18'
  await $done || { zpty -d shell; print -u2 "zsh did not finish the completion of $line"; exit 1; }
  if [[ $mode == run ]]; then
    cat $done
    zpty -w -n shell $'\n'
    await $ran || { print -u2 "zsh did not run $line"; result=1; break; }
    rm -f $ran
  else
    sort -u $out
    print -- --
    # The line is left unrun: Ctrl-U clears it for the next.
    zpty -w -n shell $'\x15'
  fi
  rm -f $done
done
zpty -d shell
rm -f $out $done $ran
exit $result
