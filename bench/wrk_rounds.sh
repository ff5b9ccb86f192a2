# Shared by the HTTP benchmark scripts (source it): alternating wrk rounds against a baseline and
# the server measured, then the medians and their ratio. The caller defines `rps PORT`, printing one
# wrk run's requests per second.
# Usage: compare_rounds ROUNDS BASELINE_NAME BASELINE_PORT NAME PORT

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

compare_rounds() {
  local rounds=$1 base_name=$2 base_port=$3 name=$4 port=$5 base_runs=() runs=()
  for ((i = 0; i < rounds; i++)); do
    base_runs+=("$(rps "$base_port")")
    runs+=("$(rps "$port")")
    echo "round $((i + 1)): $base_name ${base_runs[-1]} req/s, $name ${runs[-1]} req/s"
  done
  local b m
  b=$(median "${base_runs[@]}"); m=$(median "${runs[@]}")
  echo "median: $base_name $b req/s, $name $m req/s, ratio $(awk -v m="$m" -v b="$b" 'BEGIN {printf "%.2f", m / b}')"
}
