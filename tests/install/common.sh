# Shared by check-install and check-package (sourced, not run). Expects $pd
# (the Pd executable), $names (the class-name lister) and $scratch.

# The files an install puts under <prefix>, one a line, sorted.
installed_files() {
    (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | sort)
}

# Writes the patch $1, which creates every object the library registers and
# quits; with a second argument, it loads the library itself with
# [declare -lib kolvane], as Pd saves that object.
every_object_patch() {
    {
        printf '#N canvas 0 0 600 400 12;\n'
        if [ $# -gt 1 ]; then printf '#X declare -lib kolvane;\n'; fi
        printf '#X obj 10 10 loadbang;\n'
        printf '#X msg 10 40 \\; pd quit;\n'
        printf '#X connect 0 0 1 0;\n'
        if [ $# -gt 1 ]; then printf '#X obj 200 10 declare -lib kolvane;\n'; fi
        "$names" | while IFS= read -r name; do printf '#X obj 10 70 %s;\n' "$name"; done
    } > "$1"
}

# Runs Pd in batch mode with the given arguments and fails unless it printed
# the library's banner once and nothing else.
expect_only_banner() {
    what=$1
    shift
    console=$("$pd" -batch -nosound -noprefs -stderr "$@" 2>&1 </dev/null) || {
        printf '%s: Pd failed:\n%s\n' "$what" "$console" >&2
        exit 1
    }
    if [ "$(printf '%s\n' "$console" | grep -c '^kOlvAne ')" != 1 ] ||
        printf '%s\n' "$console" | grep -v '^kOlvAne ' | grep -q .; then
        printf '%s: expected the banner and nothing else, Pd printed:\n%s\n' "$what" "$console" >&2
        exit 1
    fi
    banner=$(printf '%s\n' "$console" | grep '^kOlvAne ')
}

# Every registered name once, the library class and the chopper among them.
check_names() {
    listed=$("$names")
    for name in kOlvAne kolvane kv_chop~ kv.chop~; do
        printf '%s\n' "$listed" | grep -qxF "$name" || { echo "no $name among: $listed" >&2; exit 1; }
    done
    [ -z "$(printf '%s\n' "$listed" | sort | uniq -d)" ] || { echo "a name twice: $listed" >&2; exit 1; }
}

# The modules a build made, one a line: kolvane.pd_linux, or kolvane.dll for
# Windows, and pd64's kolvane.<os>-<cpu>-64.so where it was built.
module_names() {
    found=""
    for name in kolvane.pd_linux kolvane.dll "$1"/kolvane.*-64.so "$1"/kolvane.*-64.dll; do
        name=${name##*/}
        if [ -e "$1/$name" ]; then printf '%s\n' "$name"; found=yes; fi
    done
    [ -n "$found" ] || { echo "no module in $1" >&2; exit 1; }
}
