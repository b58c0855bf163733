// A Node.js application with libraries of its own in node_modules, packed whole with node.exe
// (the guide's recipe). It says what it runs on and from, and ends with its argument count.
const path = require("path");
const _ = require("lodash");
const semver = require("semver");

const args = process.argv.slice(2);
const semverVersion = require("semver/package.json").version;
console.log(`Hello from Node.js ${process.version} on ${process.platform}`);
console.log(`lodash ${_.VERSION} and semver ${semverVersion}: ${process.version} is ` +
            `${semver.satisfies(process.version, ">=22") ? "" : "not "}22 or later`);
console.log(`running from ${path.dirname(process.execPath)}`);
console.log(`my arguments: ${JSON.stringify(args)}`);
process.exitCode = args.length;
