#!/usr/bin/env bash
# Regenerates the energy figures the README shows: the week in the life on the host build, on the
# shipped image and on the protocol A image of the emulated chip (reports in docs/energy/), the
# current during one unlock (docs/energy/unlock-current.png) and where a day's charge goes
# (docs/energy/day-charge.png), then prints the README's tables.
#   bash scripts/energy-figures.sh [--no-build] [--profile FILE]
# The plots need Debian's python3-matplotlib (scripts/deps.sh installs it), run by /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
profile=sim/energy/board-energy.json
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --profile) profile="$2"; shift ;;
    *) echo "usage: scripts/energy-figures.sh [--no-build] [--profile FILE]" >&2; exit 2 ;;
  esac
  shift
done
if [ $build = 1 ]; then
  bash scripts/deps.sh >/dev/null
  bash scripts/build.sh cortex-m4f host >/dev/null
fi
locksim=build/host/sim/locksim
arm=build/cortex-m4f/firmware/port
out=docs/energy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

run() {  # NAME [locksim options]: the week's script, its report in docs/energy/week-NAME.json
  local name=$1
  shift
  "$locksim" "$@" --script sim/scripts/week-in-the-life.lsim --only motor --energy-profile "$profile" \
    --energy "$out/week-$name.json" >/dev/null 2>"$work/$name.log" || { cat "$work/$name.log" >&2; exit 1; }
}
run host
run shipped --target "$arm/lockfirm.elf"
run protocol-a --target "$arm/lockfirm-a.elf"
"$locksim" --target "$arm/lockfirm.elf" --script sim/scripts/one-unlock.lsim --only motor --energy-profile "$profile" \
  --energy "$work/unlock.json" --energy-trace "$work/unlock.csv" >"$work/unlock.trace" 2>/dev/null
# The reports name the profile they read; keep the tree's path, not this machine's.
for f in "$out"/week-*.json; do
  /usr/bin/python3 - "$f" "$profile" <<'EOF'
import json, sys
path, profile = sys.argv[1], sys.argv[2]
report = json.load(open(path))
report["profile"] = profile
open(path, "w").write(json.dumps(report, indent=2, sort_keys=True) + "\n")
EOF
done

/usr/bin/python3 - "$out" "$work" "$profile" <<'EOF'
import csv, json, re, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

out, work, profile_path = sys.argv[1], sys.argv[2], sys.argv[3]
profile = json.load(open(profile_path))

# The unlock: from half a second before the wake to the sleep after it.
trace = open(f"{work}/unlock.trace").read().split("\n")
unlock_t = [float(re.match(r"T=([\d.]+)", l).group(1)) for l in trace if l.endswith("motor unlock")][-1]
rows = list(csv.reader(open(f"{work}/unlock.csv")))
head, data = rows[0], [[float(x) for x in r] for r in rows[1:]]
t0, t1 = unlock_t - 0.6, unlock_t + 17.5
col = {name: i for i, name in enumerate(head)}
def series(name):
    ts, vs = [], []
    for r in data:
        if r[0] < t0:
            ts, vs = [t0], [r[col[name]]]
        elif r[0] <= t1:
            ts.append(r[0]); vs.append(r[col[name]])
    ts.append(t1); vs.append(vs[-1])
    return [t - unlock_t for t in ts], [v / 1000 for v in vs]
fig, ax = plt.subplots(figsize=(9, 4.2))
ts, vs = series("total_uA")
ax.step(ts, vs, where="post", color="black", linewidth=1.2, label="total")
for name, colour in [("core", "tab:blue"), ("motor_forward", "tab:red"), ("motor_backward", "tab:orange"),
                     ("sensor", "tab:purple"), ("led_green", "tab:green"), ("beeper", "tab:brown")]:
    ts, vs = series(name)
    if max(vs) > 0.01:
        ax.step(ts, vs, where="post", linewidth=0.9, color=colour, label=name.replace("_", " "))
ax.set_yscale("log")
ax.set_ylim(0.005, 400)
ax.set_xlabel("seconds from the motor's start (shipped image, emulated chip)")
ax.set_ylabel("current (mA, log scale)")
ax.set_title("One unlock: wake, capture, motor, grace time, sleep")
ax.grid(True, which="both", alpha=0.3)
ax.legend(loc="upper right", fontsize=8)
fig.tight_layout()
fig.savefig(f"{out}/unlock-current.png", dpi=110)

# A day's charge by behaviour: the host build and the shipped image.
reports = {name: json.load(open(f"{out}/week-{name}.json")) for name in ("host", "shipped", "protocol-a")}
order = [b["behaviour"] for b in reports["host"]["behaviours"]]
fig, ax = plt.subplots(figsize=(9, 4.6))
height = 0.38
for k, (name, label, colour) in enumerate([("host", "host build", "tab:blue"),
                                            ("shipped", "shipped image, emulated chip", "tab:orange")]):
    per = {b["behaviour"]: b["uAh_per_day"] / 1000 for b in reports[name]["behaviours"]}
    ax.barh([i + k * height for i in range(len(order))], [per.get(b, 0) for b in order], height=height,
            color=colour, label=label)
ax.set_yticks([i + height / 2 for i in range(len(order))])
ax.set_yticklabels(order)
ax.invert_yaxis()
ax.set_xlabel("mAh per day")
ax.set_title("Where a day's charge goes (a week in the life, divided by seven)")
ax.grid(True, axis="x", alpha=0.3)
ax.legend(loc="lower right", fontsize=8)
fig.tight_layout()
fig.savefig(f"{out}/day-charge.png", dpi=110)

# The README's tables.
print("| run | awake s/day | mAh/day | average µA | battery days |")
print("|---|---|---|---|---|")
for name, label in [("host", "host build"), ("shipped", "shipped image (`lockfirm.elf`)"),
                    ("protocol-a", "protocol A image (`lockfirm-a.elf`)")]:
    r = reports[name]
    print(f"| {label} | {r['awake_s'] / 7:.0f} | {r['per_day_uAh'] / 1000:.3f} | {r['average_uA']:.1f} | {r['battery_days']:.0f} |")
print()
print("| behaviour (shipped image) | µAh/day | share | cause | saving/day |")
print("|---|---|---|---|---|")
for b in reports["shipped"]["behaviours"]:
    saving = f"{b['saving_uAh_per_day']:.0f} µAh" if "saving_uAh_per_day" in b else ""
    print(f"| {b['behaviour']} | {b['uAh_per_day']:.1f} | {b['share_pct']:.1f} % | {b['cause']} | {saving} |")
print()
u = json.load(open(f"{work}/unlock.json"))
print(f"one-unlock run: {u['charge_uAh']:.2f} µAh, motor {u['by_consumer']['motor_forward'] + u['by_consumer']['motor_backward']:.2f} µAh")
print()
print("| consumer | figure | source |")
print("|---|---|---|")
for name, entry in profile["consumers"].items():
    figures = ", ".join(f"{k} {v}" for k, v in entry.items() if k != "source")
    print(f"| {name} | {figures} | {entry['source']} |")
b = profile["battery"]
print(f"| battery | capacity_mAh {b['capacity_mAh']}, cutoff_V {b['cutoff_V']}, self_discharge_pct_per_month "
      f"{b['self_discharge_pct_per_month']} | {b['source']} |")
EOF
