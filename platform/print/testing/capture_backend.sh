#!/bin/sh
# CUPS backend for tests: stores each job's bytes as <folder>/<job id>.bin,
# the folder taken from the device URI capture:<folder>.
if [ $# -eq 0 ]; then
    echo 'direct capture "Unknown" "Korvex test capture"'
    exit 0
fi
folder=${DEVICE_URI#capture:}
out="$folder/$1.bin"
if [ $# -ge 6 ]; then
    cat -- "$6" > "$out.part" || exit 1
else
    cat > "$out.part" || exit 1
fi
# Renamed only when complete, so a reader never sees half a job.
mv -- "$out.part" "$out"
