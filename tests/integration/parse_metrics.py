#!/usr/bin/env python3
"""Parses a metrics page with the Prometheus client's own text parser.

Prints one line per sample, "name{label=value,...} value", sorted; exit status 1 (with
the parser's complaint) when any line of the page does not parse, 2 when the parser is
not installed.
"""
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("python3-prometheus-client is not installed (scripts/setup-deps.sh installs it)")
    sys.exit(2)


def main():
    with open(sys.argv[1], encoding="utf-8") as page:
        text = page.read()
    samples = []
    try:
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
                samples.append(f"{sample.name}{{{labels}}} {sample.value}")
    except Exception as error:  # the parser raises ValueError and others on a bad line
        print(f"unparsable: {error}")
        return 1
    print("\n".join(sorted(samples)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
