#!/usr/bin/env bash
# Checks every #include of our sources against the arrows between folders
# (docs/architecture.md draws them) and fails on any other: scripts/check_layers.sh
#
# A folder may include its own headers and those of every folder it reaches
# along the arrows. Test, benchmark and fuzz folders sit above the product;
# a test folder may include tests/support but no other test folder. Headers
# of the libraries we build on are held to the folders that link them, so
# that, for one, the graph manager can never reach FFmpeg or SDL, and FFmpeg
# stays inside the FFmpeg filters and the picture scaler. Benchmarks that
# drive the window in its own process take Qt's headers too.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder and the folders it builds on directly. "tests" stands for every
# test folder without a line of its own, "fuzz" for every fuzz folder.
declare -A arrows=(
  [platform/com]=""
  [platform/rtl]="platform/com"
  [platform/dshow]="platform/com"
  [platform/scaler]="platform/dshow"
  [platform/framework]="platform/dshow platform/rtl"
  [platform/graph]="platform/framework"
  [platform/ffmpeg]="platform/framework platform/scaler"
  [platform/render]="platform/framework"
  [filter]="platform/framework"
  [platform/runtime]="platform/graph platform/ffmpeg platform/render"
  [platform/qt]="platform/dshow platform/scaler"
  [player]="filter platform/qt platform/runtime"
  [bench]="player"
  [fuzz]="player"
  [tests/support]="player"
  [tests]="tests/support"
)

# Headers of the libraries we build on (an extended regular expression on
# the name inside <>) and the folders that may include them.
third_party_names=(
  '^(libavcodec|libavformat|libavutil|libswscale|libswresample|libavfilter)/'
  '^SDL'
  '^ass/'
  '^Q[A-Za-z]*$|^Qt[A-Za-z]*/'
  '^zlib\.h$'
  '^(gtest|gmock)/'
  '^benchmark/'
  '^curl/'
  '^uchardet\.h$'
  '^fontconfig/'
)
third_party_folders=(
  'platform/ffmpeg tests/platform/ffmpeg platform/scaler'
  'platform/render tests/platform/render'
  'platform/render tests/platform/render'
  'platform/qt player tests/platform/qt tests/player bench'
  'platform/rtl player bench fuzz tests'
  'tests'
  'bench'
  'player tests/player'
  'player'
  'player'
)

# The folder's line in the table: the longest leading part of its path that
# has one, "tests" or "fuzz" for their subfolders; empty when none.
rule_of() {
  local dir=$1
  while [[ -n $dir && $dir != . ]]; do
    if [[ -v arrows[$dir] ]]; then
      printf '%s' "$dir"
      return
    fi
    [[ $dir == */* ]] || break
    dir=${dir%/*}
  done
  case $1 in
    tests/*) printf 'tests' ;;
    fuzz/*) printf 'fuzz' ;;
  esac
}

# Every line reachable from a line along the arrows, the line itself included.
declare -A reach=()
fill_reach() {
  local rule=$1 next
  [[ -v reach[$rule] ]] && return
  reach[$rule]=" $rule "
  for next in ${arrows[$rule]}; do
    fill_reach "$next"
    reach[$rule]+="${reach[$next]} "
  done
}
for rule in "${!arrows[@]}"; do fill_reach "$rule"; done

in_folders() {  # in_folders DIR "FOLDER..."
  local dir=$1 folder
  for folder in $2; do
    if [[ $dir == "$folder" || $dir == "$folder"/* ]]; then return 0; fi
  done
  return 1
}

faults=0
fault() {
  echo "$1: $2" >&2
  faults=$((faults + 1))
}

while IFS= read -r -d '' file; do
  file=${file#./}
  dir=.
  [[ $file == */* ]] && dir=${file%/*}
  rule=$(rule_of "$dir")
  if [[ -z $rule ]]; then
    fault "$file" "its folder has no place among the layers (scripts/check_layers.sh)"
    continue
  fi
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
      name=${BASH_REMATCH[1]}
      for i in "${!third_party_names[@]}"; do
        if [[ $name =~ ${third_party_names[$i]} ]] && ! in_folders "$dir" "${third_party_folders[$i]}"; then
          fault "$file:$line" "<$name> belongs to ${third_party_folders[$i]// /, }"
        fi
      done
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]}
      if [[ -f $dir/$name ]]; then
        target=$dir/$name
      elif [[ -f $name ]]; then
        target=$name
      elif [[ $name == ui_*.h && ! $name == */* ]]; then
        continue  # made from this folder's .ui file by the build
      elif [[ $name == *.moc && ! $name == */* && -f $dir/${name%.moc}.cpp ]]; then
        continue  # moc's output for the Qt classes of this folder's source file
      else
        fault "$file:$line" "\"$name\" is no file of ours"
        continue
      fi
      target_dir=${target%/*}
      [[ $target_dir == "$dir" ]] && continue
      target_rule=$(rule_of "$target_dir")
      if [[ -z $target_rule || " ${reach[$rule]} " != *" $target_rule "* || $target_rule == tests ]]; then
        fault "$file:$line" "\"$name\": $dir may not include $target_dir"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((faults)); then
  echo "check_layers: $faults include(s) against the layers" >&2
  exit 1
fi
echo "check_layers: every include follows the layers"
