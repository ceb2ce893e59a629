#!/usr/bin/env bash
# Adds an order to the demonstration point of a running cloud simulator as another terminal of
# the point would: add-order.sh <port> [menu id ...]. The port is the one scripts/run.sh
# printed; the menu ids are 1-7 (5 and 6 when none are given), one item each. A signed-in
# terminal shows the order after its next exchange with the cloud.
set -euo pipefail
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <simulator port> [menu id ...]" >&2
  exit 2
fi
port="$1"; shift
ids=("$@")
[[ ${#ids[@]} -gt 0 ]] || ids=(5 6)
for id in "${ids[@]}"; do
  if ! [[ "$id" =~ ^[0-9]+$ ]]; then
    echo "add-order.sh: menu ids are numbers, 1 to 7" >&2
    exit 2
  fi
done
body="{\"menu_ids\": [$(IFS=,; echo "${ids[*]}")]}"
url="http://127.0.0.1:$port/__control/demo-order"
if ! reply="$(curl --silent --show-error --fail-with-body -H 'Content-Type: application/json' --data "$body" "$url")"; then
  [[ -z "$reply" ]] || echo "$reply" >&2
  exit 1
fi
echo "$reply"
