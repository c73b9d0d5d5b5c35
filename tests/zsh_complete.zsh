#!/usr/bin/env zsh
# Prints, one per line, the matches that zsh's completion system offers for a command line, as
# an interactive zsh in a pseudo-terminal computes them when Tab is pressed.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR 'qvn -t '
emulate -L zsh
zmodload zsh/zpty || exit 1
local dir=$1 line=$2
local out=$(mktemp) done=$(mktemp -u)
zpty -b shell 'zsh -f -i'
# Each match that a completion function adds is written to $out; then the marker file appears.
zpty -w shell "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a __m; builtin compadd -O __m \"\$@\"; print -rl -- \$__m >> ${(q)out}; builtin compadd \"\$@\"; }"
zpty -w shell "__done() { : > ${(q)done}; }; zle -N __done; bindkey '^X' __done"
zpty -w -n shell "$line"$'\t\x18'
local i
for i in {1..200}; do
  [[ -e $done ]] && break
  sleep 0.05
done
zpty -d shell
[[ -e $done ]] || { print -u2 "zsh did not finish the completion"; exit 1; }
sort -u $out
rm -f $out $done
