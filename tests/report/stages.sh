# Sourced by scripts/test: each stage's output goes to one log, the terminal
# gets a line per stage, and the run ends with a summary (tests/report/
# summarize) whose last line is "N passed, M failed".
#
#   stage NAME COMMAND...   a step the run needs (setup, a build): its failure
#                           shows the end of its output and stops the run
#   suite NAME COMMAND...   tests: a ctest run gives a summary line per test
#                           (from its JUnit report), anything else one line;
#                           a failure is counted and the run goes on
#   finish                  the summary; exits non-zero if anything failed
#
# COMMAND may be a shell function (it runs in this shell, so it can set
# variables). The log, the JUnit reports and the failed tests' output are
# in build/test-report/.
report=$(pwd)/build/test-report
rm -rf "$report"
mkdir -p "$report"
log=$report/test.log
: > "$log"
: > "$report/stages"
report_start=$(date +%s)
report_count=0

# run KIND NAME COMMAND...: one stage; the status is COMMAND's.
report_run() {
    report_kind=$1 report_name=$2
    shift 2
    report_count=$((report_count + 1))
    case $report_kind in
        suite) echo "== tests: $report_name" ;;
        *) echo "== $report_name" ;;
    esac
    printf '\n== %s\n' "$report_name" >> "$log"
    report_line=$(wc -l < "$log")
    # A ctest run writes its JUnit report (added last, after its options).
    for word; do
        if [ "$word" = ctest ]; then set -- "$@" --output-junit "$report/$report_count.xml"; break; fi
    done
    report_began=$(date +%s)
    report_status=0
    "$@" >>"$log" 2>&1 </dev/null || report_status=$?
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$report_count" "$report_kind" "$report_name" \
        "$report_status" "$(($(date +%s) - report_began))" "$report_line" "$(wc -l < "$log")" \
        >> "$report/stages"
    if [ "$report_status" != 0 ]; then
        echo "   failed (status $report_status); its output: $log, from line $report_line"
    fi
    return "$report_status"
}

stage() {
    report_run stage "$@" && return 0
    echo "   the last lines:"
    tail -n +"$((report_line + 1))" "$log" | tail -n 25 | sed 's/^/   | /'
    finish
}

suite() {
    report_run suite "$@" || true
}

finish() {
    echo "== summary"
    python3 "${report_tools:-tests/report}/summarize" "$report" "$(($(date +%s) - report_start))"
}
