#!/usr/bin/env zsh
# Prints, one per line, the matches that zsh's completion system offers for a command line, as
# an interactive zsh in a pseudo-terminal computes them when Tab is pressed. With "run" after the
# line, prints instead the line as it stands after Tab, and then runs it with Enter.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR 'qvn -t ' [run]
emulate -L zsh
zmodload zsh/zpty || exit 1
local dir=$1 line=$2 mode=$3
local out=$(mktemp) done=$(mktemp -u) ran=$(mktemp -u)
zpty -b shell 'zsh -f -i'
# Each match that a completion function adds is written to $out; then the marker file appears,
# holding the line as it stands.
zpty -w shell "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a __m; builtin compadd -O __m \"\$@\"; print -rl -- \$__m >> ${(q)out}; builtin compadd \"\$@\"; }"
zpty -w shell "__done() { print -r -- \"\$BUFFER\" > ${(q)done}; }; zle -N __done; bindkey '^X' __done"
zpty -w shell "precmd() { [[ -e ${(q)done} ]] && : > ${(q)ran}; }"
zpty -w -n shell "$line"$'\t\x18'
local i
for i in {1..200}; do
  [[ -e $done ]] && break
  sleep 0.05
done
[[ -e $done ]] || { zpty -d shell; print -u2 "zsh did not finish the completion"; exit 1; }
if [[ $mode == run ]]; then
  cat $done
  zpty -w -n shell $'\n'
  for i in {1..400}; do
    [[ -e $ran ]] && break
    sleep 0.05
  done
  [[ -e $ran ]] || print -u2 "zsh did not run the line"
else
  sort -u $out
fi
zpty -d shell
rm -f $out $done $ran
